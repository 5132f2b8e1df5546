// An observer that keeps what a case tells its observers, to tell it again
// later to other observers in the same order: a case run on a worker thread
// records, and its outputs are written from the recording in case order.
// Sweep-by-sweep progress is not kept.
#pragma once

#include <variant>
#include <vector>

#include "ondrel/engine/result.h"
#include "vornix/bytes.h"

namespace ondrel {

class CaseRecorder : public EngineObserver {
 public:
  void pass_started(bool constrained, long burnin) override {
    events_.push_back(PassStart{constrained, burnin});
  }
  void chain_started(long chain, long sweeps, bool is_final) override {
    events_.push_back(ChainStart{chain, sweeps, is_final});
  }
  void chain_sampled(double acceptance) override {
    events_.push_back(Sampled{acceptance});
  }
  void chain_finished(const ChainRecord& rec) override {
    Chain c{rec, *rec.covariance};
    events_.push_back(std::move(c));
  }
  void pass_finished(const PassResult& pass) override {
    events_.push_back(pass);
  }
  void test_finished(const TestResult& test) override {
    events_.push_back(test);
  }

  // The recording as bytes, and back.
  void pack(vornix::Packer& p) const;
  void unpack(vornix::Unpacker& u);

  void replay(const std::vector<EngineObserver*>& observers) const {
    for (const Event& e : events_)
      for (EngineObserver* o : observers) std::visit(Teller{o}, e);
  }

 private:
  struct PassStart { bool constrained; long burnin; };
  struct ChainStart { long chain, sweeps; bool is_final; };
  struct Sampled { double acceptance; };
  struct Chain { ChainRecord rec; Matrix covariance; };
  using Event =
      std::variant<PassStart, ChainStart, Sampled, Chain, PassResult, TestResult>;
  struct Teller {
    EngineObserver* o;
    void operator()(const PassStart& e) const { o->pass_started(e.constrained, e.burnin); }
    void operator()(const ChainStart& e) const { o->chain_started(e.chain, e.sweeps, e.is_final); }
    void operator()(const Sampled& e) const { o->chain_sampled(e.acceptance); }
    void operator()(const Chain& e) const {
      ChainRecord rec = e.rec;
      rec.covariance = &e.covariance;
      o->chain_finished(rec);
    }
    void operator()(const PassResult& e) const { o->pass_finished(e); }
    void operator()(const TestResult& e) const { o->test_finished(e); }
  };
  std::vector<Event> events_;
};

}  // namespace ondrel
