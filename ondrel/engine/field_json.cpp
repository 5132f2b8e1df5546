/*
 * The parts of the JSON writer and reader that need no template. Reading descends through the
 * members and extends the path at each step, so that an error names the exact place. Here the two
 * forms differ only in how a number that is not finite is written and in whether an absent member
 * is an error.
 */
#include "ondrel/engine/field_json.h"

namespace ondrel {

using json = nlohmann::ordered_json;

namespace {

// What a member is, as the messages say it: a plain value as it is
// written, a string, array or object by its kind.
std::string shown(const json& v) {
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

FieldError wrong_type(const json& v, const std::string& path, const char* expected) {
  return FieldError(path, std::string("should be ") + expected + ", but it is " + shown(v));
}

json JsonWriter::value(double v) const {
  // Infinities become null as well, and null reads back as NaN, so the file form does not keep
  // them apart.
  if (form_ == FieldForm::file && !std::isfinite(v)) return nullptr;
  return v;
}

// An array of rows.
json JsonWriter::value(const Matrix& m) const {
  // Starting from an array makes a matrix of order 0 come out as [] and not as null.
  json a = json::array();
  for (long i = 0; i < m.n(); i++) {
    json row = json::array();
    for (long j = 0; j < m.n(); j++) row.push_back(value(m[i][j]));
    a.push_back(std::move(row));
  }
  return a;
}

JsonReader::JsonReader(const json* in, FieldForm form, std::string path)
    : in_(in), form_(form), path_(std::move(path)) {
  // A null `in` is allowed for read_json, which calls only the read overloads; looking up a member
  // through such a reader would dereference it.
  if (in_ != nullptr && !in_->is_object()) throw wrong_type(*in_, path_, "an object");
}

// The empty path is the whole document, so its members get no leading dot.
std::string JsonReader::at(const char* key) const {
  return path_.empty() ? std::string(key) : path_ + "." + key;
}

const json* JsonReader::find(const char* key) const {
  const auto it = in_->find(key);
  if (it != in_->end()) return &*it;
  // In the file form null is returned instead, and the caller leaves the field at the value it
  // had.
  if (form_ == FieldForm::full) throw FieldError(at(key), "is missing");
  return nullptr;
}

void JsonReader::read(const json& j, bool& v, const std::string& path) const {
  if (!j.is_boolean()) throw wrong_type(j, path, "true or false");
  v = j.get<bool>();
}

// Null is a number that is not finite.
void JsonReader::read(const json& j, double& v, const std::string& path) const {
  if (j.is_null()) {
    v = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // Integers pass too, so a 2 written without a decimal point is accepted.
  if (!j.is_number()) throw wrong_type(j, path, "a number");
  v = j.get<double>();
}

void JsonReader::read(const json& j, std::string& v, const std::string& path) const {
  if (!j.is_string()) throw wrong_type(j, path, "a string");
  v = j.get<std::string>();
}

void JsonReader::read(const json& j, Matrix& m, const std::string& path) const {
  if (!j.is_array()) throw wrong_type(j, path, "an array of rows");
  const long n = static_cast<long>(j.size());
  // The count of rows fixes the order, and each row is held to it: [[1, 2], [3]] fails at row [1].
  // m is replaced before the rows are checked, so after an error it is only partly filled.
  m = Matrix(n);
  for (long i = 0; i < n; i++) {
    const json& row = j[static_cast<std::size_t>(i)];
    const std::string at = path + "[" + std::to_string(i) + "]";
    if (!row.is_array()) throw wrong_type(row, at, "an array of numbers");
    if (static_cast<long>(row.size()) != n)
      throw FieldError(at, "should hold " + std::to_string(n) +
                               " numbers, as many as the matrix has rows");
    for (long k = 0; k < n; k++)
      read(row[static_cast<std::size_t>(k)], m[i][k], at + "[" + std::to_string(k) + "]");
  }
}

}  // namespace ondrel
