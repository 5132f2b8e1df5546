// The one list of a record's fields, from which its JSON (the results file,
// the checkpoint, the messages between processes) is written and read.
//
// A record's list is a function template found by argument-dependent lookup,
//
//   template <class F, class S> if_is<S, Record> fields(F& f, S& s) { ... }
//
// called with S the record or a const record, and naming every field once,
// in the order of the results file, by one of
//
//   f(key, s.x)                  a member of the results file
//   f.hidden(key, s.x)           carried between processes, not in the file
//   f.when(applies, key, s.x)    in the file only where it applies
//   f.index(key, s.x)            a row or column: from 0 in the record,
//                                from 1 in every JSON form
//   f.group(key, applies, g)     the members g(f) names, as one object that
//                                the file holds only where it applies
//
// Fields that are records themselves are written through their own lists;
// a list may also call another record's list to take its fields as its own.
#pragma once

#include <type_traits>

namespace ondrel {

template <class S, class Record>
using if_is = std::enable_if_t<std::is_same_v<std::remove_const_t<S>, Record>>;

}  // namespace ondrel
