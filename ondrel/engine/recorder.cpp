/*
 * Turns the recorded events into one MessagePack array and back, each object carrying its variant
 * index as "event" so that reading can pick the type.
 */
#include "ondrel/engine/recorder.h"

#include <string>

#include "ondrel/engine/field_json.h"

namespace ondrel {

namespace {

using json = nlohmann::ordered_json;

// The event of alternative `kind` of the variant E, read from `j`.
template <class E, std::size_t I = 0>
E readevent(const json& j, std::size_t kind, const std::string& path) {
  if constexpr (I < std::variant_size_v<E>) {
    if (kind != I) return readevent<E, I + 1>(j, kind, path);
    std::variant_alternative_t<I, E> e;
    read_json(j, e, FieldForm::full, path);
    return e;
  } else {
    throw FieldError(path + ".event", "is not an event");
  }
}

}  // namespace

void CaseRecorder::pack(vornix::Packer& p) const {
  json all = json::array();
  for (const Event& e : events_) {
    json j = std::visit([](const auto& x) { return write_json(x, FieldForm::full); }, e);
    // The number is the position in Event, so packer and unpacker need the same order of
    // alternatives.
    j["event"] = e.index();
    all.push_back(std::move(j));
  }
  std::string bytes;
  json::to_msgpack(all, bytes);
  p.put(bytes);
}

void CaseRecorder::unpack(vornix::Unpacker& u) {
  std::string bytes;
  u.get(bytes);
  const json all = json::from_msgpack(bytes);
  if (!all.is_array()) throw wrong_type(all, "events", "an array");
  // Input that is not an array leaves the old events in place; a bad element throws with those
  // before it already stored.
  events_.clear();
  for (std::size_t k = 0; k < all.size(); k++) {
    const json& j = all[k];
    const std::string path = "events[" + std::to_string(k) + "]";
    if (!j.is_object() || !j.contains("event")) throw FieldError(path + ".event", "is missing");
    std::size_t kind = 0;
    read_json(j["event"], kind, FieldForm::full, path + ".event");
    events_.push_back(readevent<Event>(j, kind, path));
  }
}

}  // namespace ondrel
