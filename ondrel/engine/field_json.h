// Records as JSON and back, through their field lists (fields.h), in two
// forms: the one of the results file, and a full one that keeps every
// field and every number as it is (the messages between processes).
// Reading checks the type of every member it reads and names the member of
// the first that is wrong.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ondrel/engine/fields.h"
#include "ondrel/math/matrix.h"

namespace ondrel {

enum class FieldForm {
  file,  // only the members of the results file, where they apply;
         // numbers that are not finite as null; absent members read as
         // they are
  full,  // every field, numbers as they are; every member must be there
};

// A member of the wrong type or value: the text says which ("the member
// "cases[2].test.df" should be a whole number, but it is 2.5").
class FieldError : public std::runtime_error {
 public:
  FieldError(const std::string& path, const std::string& problem)
      : std::runtime_error("the member \"" + path + "\" " + problem) {}
};

// The member `path` should be `expected` (as "a string") but is `v`.
FieldError wrong_type(const nlohmann::ordered_json& v, const std::string& path,
                      const char* expected);

class JsonWriter {
 public:
  using json = nlohmann::ordered_json;
  JsonWriter(json& out, FieldForm form) : out_(out), form_(form) {}

  template <class T>
  void operator()(const char* key, const T& v) {
    out_[key] = value(v);
  }
  template <class T>
  void hidden(const char* key, const T& v) {
    if (form_ == FieldForm::full) (*this)(key, v);
  }
  template <class T>
  void when(bool applies, const char* key, const T& v) {
    if (applies || form_ == FieldForm::full) (*this)(key, v);
  }
  template <class T>
  void index(const char* key, const T& v) {
    out_[key] = v + 1;
  }
  template <class G>
  void group(const char* key, bool applies, G&& members) {
    if (!applies && form_ == FieldForm::file) return;
    json sub = json::object();
    JsonWriter w(sub, form_);
    members(w);
    out_[key] = std::move(sub);
  }

  json value(bool v) const { return v; }
  json value(double v) const;
  json value(const std::string& v) const { return v; }
  json value(const Matrix& m) const;
  template <class T>
  std::enable_if_t<std::is_integral_v<T>, json> value(T v) const {
    return v;
  }
  template <class T>
  json value(const std::vector<T>& v) const {
    json a = json::array();
    for (const T& x : v) a.push_back(value(x));
    return a;
  }
  template <class T>
  json value(const std::optional<T>& v) const {
    return v ? value(*v) : json(nullptr);
  }
  template <class T>
  std::enable_if_t<std::is_class_v<T>, json> value(const T& record) const {
    json o = json::object();
    JsonWriter w(o, form_);
    fields(w, record);
    return o;
  }

 private:
  json& out_;
  FieldForm form_;
};

class JsonReader {
 public:
  using json = nlohmann::ordered_json;
  // Reads the members of the object `in` (none: only values), the member
  // `path` of what is read.
  JsonReader(const json* in, FieldForm form, std::string path);

  template <class T>
  void operator()(const char* key, T& v) {
    if (const json* m = find(key)) read(*m, v, at(key));
  }
  template <class T>
  void hidden(const char* key, T& v) {
    if (form_ == FieldForm::full) (*this)(key, v);
  }
  template <class T>
  void when(bool /*applies*/, const char* key, T& v) {
    (*this)(key, v);
  }
  template <class T>
  void index(const char* key, T& v) {
    const json* m = find(key);
    if (m == nullptr) return;
    read(*m, v, at(key));
    if (v < 1) throw FieldError(at(key), "should be at least 1");
    v -= 1;
  }
  template <class G>
  void group(const char* key, bool /*applies*/, G&& members) {
    if (const json* m = find(key)) {
      JsonReader r(m, form_, at(key));
      members(r);
    }
  }

  void read(const json& j, bool& v, const std::string& path) const;
  void read(const json& j, double& v, const std::string& path) const;
  void read(const json& j, std::string& v, const std::string& path) const;
  void read(const json& j, Matrix& m, const std::string& path) const;
  template <class T>
  std::enable_if_t<std::is_integral_v<T>> read(const json& j, T& v,
                                              const std::string& path) const {
    if (!j.is_number_integer()) throw wrong_type(j, path, "a whole number");
    if (!fits<T>(j)) throw FieldError(path, "is out of range: " + j.dump());
    v = j.get<T>();
  }
  template <class T>
  void read(const json& j, std::vector<T>& v, const std::string& path) const {
    if (!j.is_array()) throw wrong_type(j, path, "an array");
    v.assign(j.size(), T());
    for (std::size_t k = 0; k < v.size(); k++)
      read(j[k], v[k], path + "[" + std::to_string(k) + "]");
  }
  template <class T>
  void read(const json& j, std::optional<T>& v, const std::string& path) const {
    if (j.is_null()) {
      v.reset();
      return;
    }
    T x = T();
    read(j, x, path);
    v = std::move(x);
  }
  template <class T>
  std::enable_if_t<std::is_class_v<T>> read(const json& j, T& record,
                                           const std::string& path) const {
    JsonReader r(&j, form_, path);
    fields(r, record);
  }

 private:
  template <class T>
  static bool fits(const json& j) {
    if (j.is_number_unsigned())
      return j.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const std::int64_t x = j.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>)
      return x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max();
    else
      return x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max();
  }

  // The member `key`, or null when it is absent (from the file form).
  const json* find(const char* key) const;
  std::string at(const char* key) const;

  const json* in_;
  FieldForm form_;
  std::string path_;
};

// A record as JSON, and its fields into an object that has members already.
template <class T>
nlohmann::ordered_json write_json(const T& record, FieldForm form) {
  nlohmann::ordered_json out;
  return JsonWriter(out, form).value(record);
}
template <class T>
void write_fields(nlohmann::ordered_json& out, const T& record, FieldForm form) {
  JsonWriter w(out, form);
  fields(w, record);
}

// A record (or a plain value) from JSON, the member `path` of a document
// ("" for the whole); FieldError when a member is of the wrong type.
template <class T>
void read_json(const nlohmann::ordered_json& j, T& v, FieldForm form,
               const std::string& path) {
  JsonReader(nullptr, form, path).read(j, v, path);
}

}  // namespace ondrel
