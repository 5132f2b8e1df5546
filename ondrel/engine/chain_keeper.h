// An observer that keeps the chains a fit tells it, as a pass's records
// (without their estimates).
#pragma once

#include <vector>

#include "ondrel/engine/result.h"

namespace ondrel {

class ChainKeeper : public EngineObserver {
 public:
  void chain_finished(const ChainRecord& rec) override {
    ChainRecord r = rec;
    r.covariance = nullptr;
    chains.push_back(r);
  }
  std::vector<ChainRecord> chains;
};

}  // namespace ondrel
