/*
 * Turns a recording into bytes and back, so that a recorder filled from those bytes can replay the
 * events. Packing writes the number of events, then for each one its position in the variant and
 * its fields; unpacking reads the same sequence and rebuilds the list. No field names are written,
 * so both sides must agree on order and types: a field added to one has to be added at the same
 * place in the other. Matrices and chain records occur in more than one kind of event and go
 * through shared helpers.
 */
#include "ondrel/engine/recorder.h"

namespace ondrel {

namespace {

// The order n goes first because getmatrix needs it to cut the flat run of values back into rows.
void putmatrix(vornix::Packer& p, const Matrix& m) {
  p.put<long>(m.n());
  p.put(m.values());
}

Matrix getmatrix(vornix::Unpacker& u) {
  const long n = u.take<long>();
  std::vector<double> v;
  u.get(v);
  // The values are read row by row: with n = 3, entry (1, 2) comes from v[1 * 3 + 2] = v[5]. At
  // least n * n values must be there; n = 0 reads none.
  Matrix m(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) m[i][j] = v[static_cast<std::size_t>(i * n + j)];
  return m;
}

// The covariance pointer is left out, as an address has no meaning once unpacked; a Chain event
// packs the matrix itself after its record.
void putchain(vornix::Packer& p, const ChainRecord& r) {
  p.put(r.constrained);
  p.put(r.chain);
  p.put(r.sweeps);
  p.put(r.state);
  p.put(r.acceptance);
  p.put(r.norm);
}

// The covariance pointer stays null here. For a Chain event, replay sets it to the matrix stored
// beside the record.
ChainRecord getchain(vornix::Unpacker& u) {
  ChainRecord r;
  u.get(r.constrained);
  u.get(r.chain);
  u.get(r.sweeps);
  u.get(r.state);
  u.get(r.acceptance);
  u.get(r.norm);
  return r;
}

}  // namespace

void CaseRecorder::pack(vornix::Packer& p) const {
  p.put<std::uint64_t>(events_.size());
  for (const Event& e : events_) {
    // unpack switches on this number, from 0 for PassStart to 5 for TestResult, so reordering the
    // alternatives of Event changes what the bytes mean.
    p.put<std::uint32_t>(static_cast<std::uint32_t>(e.index()));
    if (auto* a = std::get_if<PassStart>(&e)) {
      p.put(a->constrained);
      p.put(a->burnin);
    } else if (auto* b = std::get_if<ChainStart>(&e)) {
      p.put(b->chain);
      p.put(b->sweeps);
      p.put(b->is_final);
    } else if (auto* c = std::get_if<Sampled>(&e)) {
      p.put(c->acceptance);
    } else if (auto* d = std::get_if<Chain>(&e)) {
      putchain(p, d->rec);
      putmatrix(p, d->covariance);
    } else if (auto* f = std::get_if<PassResult>(&e)) {
      p.put(f->constrained);
      putmatrix(p, f->covariance);
      putmatrix(p, f->transform);
      p.put(f->variances);
      putmatrix(p, f->eigenvectors);
      p.put(f->finite);
      p.put(f->all_zero);
      // The chain count comes before the records so that unpack knows how many to take before the
      // convergence fields begin.
      p.put<std::uint64_t>(f->chains.size());
      for (const ChainRecord& r : f->chains) putchain(p, r);
      const PassConvergence& v = f->convergence;
      p.put(v.known);
      p.put(v.converged);
      p.put(v.tolerance);
      p.put(v.distance);
      p.put(v.rate);
      p.put(v.mc_error);
      p.put(v.sweeps);
      p.put(v.fitted);
      p.put(f->errors);
      p.put(f->errors_ok);
      p.put(f->error_sweeps);
      const PassBootstrap& b = f->bootstrap;
      p.put(b.asked);
      p.put(b.used);
      p.put(b.failed);
      p.put(b.unconverged);
      p.put(b.entries);
    } else if (auto* t = std::get_if<TestResult>(&e)) {
      p.put(t->statistic);
      p.put(t->df);
      p.put(t->set1);
      p.put(t->set2);
      p.put(t->mc_error);
      p.put(t->sampled);
      p.put(t->p_value);
      p.put(t->warnings);
      const TestBootstrap& b = t->bootstrap;
      p.put(b.asked);
      p.put(b.used);
      p.put(b.failed);
      p.put(b.exceeding);
      p.put(b.p_value);
      p.put(b.statistics);
    }
  }
}

void CaseRecorder::unpack(vornix::Unpacker& u) {
  // Earlier events are dropped, so the recorder ends up with the unpacked ones alone.
  events_.clear();
  const std::uint64_t n = u.take<std::uint64_t>();
  for (std::uint64_t i = 0; i < n; i++) {
    switch (u.take<std::uint32_t>()) {
      case 0: {
        PassStart a{};
        u.get(a.constrained);
        u.get(a.burnin);
        events_.push_back(a);
        break;
      }
      case 1: {
        ChainStart b{};
        u.get(b.chain);
        u.get(b.sweeps);
        u.get(b.is_final);
        events_.push_back(b);
        break;
      }
      case 2: {
        Sampled c{};
        u.get(c.acceptance);
        events_.push_back(c);
        break;
      }
      case 3: {
        // The record was written before its matrix and is read first; the empty Matrix holds the
        // place until the next line.
        Chain d{getchain(u), Matrix()};
        d.covariance = getmatrix(u);
        events_.push_back(std::move(d));
        break;
      }
      case 4: {
        PassResult f;
        u.get(f.constrained);
        f.covariance = getmatrix(u);
        f.transform = getmatrix(u);
        u.get(f.variances);
        f.eigenvectors = getmatrix(u);
        u.get(f.finite);
        u.get(f.all_zero);
        const std::uint64_t m = u.take<std::uint64_t>();
        for (std::uint64_t k = 0; k < m; k++) f.chains.push_back(getchain(u));
        PassConvergence& v = f.convergence;
        u.get(v.known);
        u.get(v.converged);
        u.get(v.tolerance);
        u.get(v.distance);
        u.get(v.rate);
        u.get(v.mc_error);
        u.get(v.sweeps);
        u.get(v.fitted);
        u.get(f.errors);
        u.get(f.errors_ok);
        u.get(f.error_sweeps);
        PassBootstrap& b = f.bootstrap;
        u.get(b.asked);
        u.get(b.used);
        u.get(b.failed);
        u.get(b.unconverged);
        u.get(b.entries);
        events_.push_back(std::move(f));
        break;
      }
      // TestResult, index 5, is read here, as is any higher number, so an alternative appended to
      // Event needs a case of its own.
      default: {
        TestResult t;
        u.get(t.statistic);
        u.get(t.df);
        u.get(t.set1);
        u.get(t.set2);
        u.get(t.mc_error);
        u.get(t.sampled);
        u.get(t.p_value);
        u.get(t.warnings);
        TestBootstrap& b = t.bootstrap;
        u.get(b.asked);
        u.get(b.used);
        u.get(b.failed);
        u.get(b.exceeding);
        u.get(b.p_value);
        u.get(b.statistics);
        events_.push_back(std::move(t));
        break;
      }
    }
  }
}

}  // namespace ondrel
