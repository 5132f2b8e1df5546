// Data and fits the estimates cannot stand on: what is looked for in a
// case's data and tree before its passes run, and in a fit once it ends.
//
// Before the passes: a continuous value that is not a finite number, a
// tree along which nothing can change or with lengths beyond what the
// arithmetic holds, a continuous character that never changes, two that
// change in lockstep (or one that is a combination of others, or more
// characters than the species can tell apart), and continuous characters
// whose variance per unit branch length is so large or so small (against
// the liabilities' variance of 1, when there are discrete characters) that
// the fits cannot take it.  The maximum-likelihood fits cannot be made from
// such data, so with them the case stops with an error; the default passes
// run as they always have, with a warning.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

// The faults of the case's data, each a sentence without its line end
// (what is wrong and what to do), the most basic first; none for sound data.
std::vector<std::string> data_faults(const DatasetView& data, const FlatTree& tree);

// The fits refused on a fault of the case's data (the first of them): the
// run tells it with the case's data set and tree (see fault_error).
class DataFault : public std::runtime_error {
 public:
  explicit DataFault(const std::string& fault) : std::runtime_error(fault) {}
};

// The error that stops a run on a data fault, the case named by `where`
// ("case 2 (data set 2 on tree 1)"): vornix::InputError's text.
std::string fault_error(const std::string& where, const DataFault& fault);

// The warning lines of a pass about the faults of its data.
std::vector<std::string> fault_warnings(const std::vector<std::string>& faults);

// A fitted pass whose matrix stood still (not one free entry moved) over
// its last chains: the fit is stuck where it is, not at the estimate.  A
// warning line, or "" when the fit moved or has nothing free.
std::string stuck_fit_warning(const PassResult& pass);

}  // namespace ondrel
