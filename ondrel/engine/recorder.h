// An observer that keeps what a case tells its observers, to tell it again
// later to other observers in the same order: a case run on a worker thread
// or another process records, and its outputs are written from the
// recording in case order.  Sweep-by-sweep progress is not kept.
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
  void maximum_finished(const PassMaximum& m) override { events_.push_back(m); }

  // The recording as bytes (every event in the full JSON form of its
  // fields, as MessagePack, which keeps every number's bits), and back.
  void pack(vornix::Packer& p) const;
  void unpack(vornix::Unpacker& u);

  void replay(const std::vector<EngineObserver*>& observers) const {
    for (const Event& e : events_)
      for (EngineObserver* o : observers) std::visit(Teller{o}, e);
  }

  // The events with fields of their own (their lists follow the class).
  struct PassStart { bool constrained = false; long burnin = 0; };
  struct ChainStart { long chain = 0, sweeps = 0; bool is_final = false; };
  struct Sampled { double acceptance = 0.0; };
  struct Chain { ChainRecord rec; Matrix covariance; };

 private:
  using Event =
      std::variant<PassStart, ChainStart, Sampled, Chain, PassResult, TestResult, PassMaximum>;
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
    void operator()(const PassMaximum& e) const { o->maximum_finished(e); }
  };
  std::vector<Event> events_;
};

template <class F, class S>
if_is<S, CaseRecorder::PassStart> fields(F& f, S& s) {
  f("constrained", s.constrained);
  f("burnin", s.burnin);
}
template <class F, class S>
if_is<S, CaseRecorder::ChainStart> fields(F& f, S& s) {
  f("chain", s.chain);
  f("sweeps", s.sweeps);
  f("is_final", s.is_final);
}
template <class F, class S>
if_is<S, CaseRecorder::Sampled> fields(F& f, S& s) {
  f("acceptance", s.acceptance);
}
template <class F, class S>
if_is<S, CaseRecorder::Chain> fields(F& f, S& s) {
  fields(f, s.rec);
  f("covariance", s.covariance);
}

}  // namespace ondrel
