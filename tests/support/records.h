// Every field of the engine's records, named here apart from their field
// lists: members(r) binds each field of r (a structured binding, which
// does not compile once a record gains a field it does not name), so that
// filled() can set each to a value other than its default, and expect_same()
// can compare two records field by field, naming the first that differs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ondrel/engine/result.h"

namespace ondrel {

// The covariance pointer is not a field: a pass keeps no chain's estimate,
// and a finished chain's message carries the matrix beside the record.
inline auto members(ChainRecord& s) {
  auto& [constrained, chain, sweeps, state, acceptance, norm, distance, mc_error, covariance] = s;
  (void)covariance;
  return std::tie(constrained, chain, sweeps, state, acceptance, norm, distance, mc_error);
}
inline auto members(PassConvergence& s) {
  auto& [known, converged, tolerance, distance, rate, mc_error, sweeps, fitted, maximum] = s;
  return std::tie(known, converged, tolerance, distance, rate, mc_error, sweeps, fitted,
                  maximum);
}
namespace mle {  // where argument-dependent lookup finds it
inline auto members(EntryEstimate& s) {
  auto& [i, j, free, value, se, mc_se, lo, hi, r, r_se, r_mc_se, r_lo, r_hi] = s;
  return std::tie(i, j, free, value, se, mc_se, lo, hi, r, r_se, r_mc_se, r_lo, r_hi);
}
}  // namespace mle
inline auto members(BootEntry& s) {
  auto& [i, j, lower, upper, r_lower, r_upper] = s;
  return std::tie(i, j, lower, upper, r_lower, r_upper);
}
inline auto members(PassBootstrap& s) {
  auto& [asked, used, failed, unconverged, entries, thresholds_lower, thresholds_upper] = s;
  return std::tie(asked, used, failed, unconverged, entries, thresholds_lower, thresholds_upper);
}
inline auto members(TestBootstrap& s) {
  auto& [asked, used, failed, exceeding, p_value, statistics] = s;
  return std::tie(asked, used, failed, exceeding, p_value, statistics);
}
inline auto members(PassResult& s) {
  auto& [constrained, covariance, transform, variances, eigenvectors, finite, all_zero, chains,
         convergence, errors, errors_ok, error_sweeps, bootstrap, held_tips, held_gaps,
         warnings, thresholds, thresholds_se] = s;
  return std::tie(constrained, covariance, transform, variances, eigenvectors, finite, all_zero,
                  chains, convergence, errors, errors_ok, error_sweeps, bootstrap, held_tips,
                  held_gaps, warnings, thresholds, thresholds_se);
}
inline auto members(TestCalibration& s) {
  auto& [asked, used, failed, unconverged, mean, p_value, tolerance, nodes, sweeps, budget,
         sweeps_used, statistics] = s;
  return std::tie(asked, used, failed, unconverged, mean, p_value, tolerance, nodes, sweeps,
                  budget, sweeps_used, statistics);
}
inline auto members(TestResult& s) {
  auto& [statistic, df, set1, set2, mc_error, sampled, p_value, warnings, bootstrap,
         calibration] = s;
  return std::tie(statistic, df, set1, set2, mc_error, sampled, p_value, warnings, bootstrap,
                  calibration);
}
inline auto members(PassMaximum& s) {
  auto& [constrained, made, failure, fit, discrete, closed_form, distance, i, j, pass_correlation,
         fit_correlation] = s;
  return std::tie(constrained, made, failure, fit, discrete, closed_form, distance, i, j,
                  pass_correlation, fit_correlation);
}
inline auto members(CaseInfo& s) {
  auto& [number, dataset, tree, species, chars1, chars2, missing] = s;
  return std::tie(number, dataset, tree, species, chars1, chars2, missing);
}
inline auto members(CaseResult& s) {
  auto& [unconstrained, constrained, test, unconstrained_maximum, constrained_maximum] = s;
  return std::tie(unconstrained, constrained, test, unconstrained_maximum, constrained_maximum);
}

}  // namespace ondrel

namespace records {

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// Sets v to a value other than its default and other than every value set
// before (k counts them): numbers and strings from k, a flag turned over,
// two entries in every vector, a 2 x 2 matrix, an optional engaged.
template <class T>
void fill(T& v, int& k) {
  if constexpr (std::is_same_v<T, bool>) {
    v = !v;
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(v + ++k);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = (std::isnan(v) ? 0.0 : v) + ++k + 0.125;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "text " + std::to_string(++k);
  } else if constexpr (std::is_same_v<T, ondrel::Matrix>) {
    v = ondrel::Matrix(2);
    for (long i = 0; i < 2; i++)
      for (long j = 0; j < 2; j++) v[i][j] = ++k + 0.25;
  } else if constexpr (is_vector<T>::value) {
    v.assign(2, typename T::value_type());
    for (auto& x : v) fill(x, k);
  } else if constexpr (is_optional<T>::value) {
    v.emplace();
    fill(*v, k);
  } else {
    std::apply([&k](auto&... m) { (fill(m, k), ...); }, members(v));
  }
}

template <class T>
T filled() {
  T v = T();
  int k = 0;
  fill(v, k);
  return v;
}

template <class T, std::size_t... I>
void expect_members_same(const std::string& path, T& a, T& b, std::index_sequence<I...>);

// a and b equal in every field (numbers bit for bit); a failure names the
// field by its place: "PassResult.8.3" is field 3 of field 8.
template <class T>
void expect_same(const std::string& path, T& a, T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << path << ": " << a << " != " << b;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    EXPECT_EQ(a, b) << path;
  } else if constexpr (std::is_same_v<T, ondrel::Matrix>) {
    ASSERT_EQ(a.n(), b.n()) << path;
    for (long i = 0; i < a.n(); i++)
      for (long j = 0; j < a.n(); j++)
        expect_same(path + "[" + std::to_string(i) + "][" + std::to_string(j) + "]", a[i][j],
                    b[i][j]);
  } else if constexpr (is_vector<T>::value) {
    ASSERT_EQ(a.size(), b.size()) << path;
    for (std::size_t k = 0; k < a.size(); k++)
      expect_same(path + "[" + std::to_string(k) + "]", a[k], b[k]);
  } else if constexpr (is_optional<T>::value) {
    ASSERT_EQ(a.has_value(), b.has_value()) << path;
    if (a) expect_same(path, *a, *b);
  } else {
    constexpr std::size_t n = std::tuple_size_v<decltype(members(a))>;
    expect_members_same(path, a, b, std::make_index_sequence<n>());
  }
}

template <class T, std::size_t... I>
void expect_members_same(const std::string& path, T& a, T& b, std::index_sequence<I...>) {
  auto ma = members(a);
  auto mb = members(b);
  (expect_same(path + "." + std::to_string(I), std::get<I>(ma), std::get<I>(mb)), ...);
}

}  // namespace records
