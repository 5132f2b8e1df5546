/*
 * Derives the child ranges, weights, spreads and sweep stages of a tree from its parent links in
 * pre-order.
 */
#include "cont/flat_tree.h"

#include <cmath>

void finish_flat_tree(FlatTree& ft) {
  const long n = ft.n;
  ft.kidbeg.assign(n, 0);
  ft.kidend.assign(n, 0);
  std::vector<long> nkids(n, 0);
  for (long k = 1; k < n; k++) nkids[ft.par[k]]++;
  long pos = 0;
  for (long k = 0; k < n; k++) {
    // kidend starts at kidbeg and the next loop advances it once per child, so a fork with 2
    // children from slot 3 ends at 5, one past its last.
    ft.kidbeg[k] = ft.kidend[k] = pos;
    pos += nkids[k];
  }
  ft.kids.assign(pos, 0);
  ft.kidw.assign(pos, 0.0);
  // Pre-order visits the children of a fork in ring order.
  for (long k = 1; k < n; k++) {
    const long slot = ft.kidend[ft.par[k]]++;
    ft.kids[slot] = k;
    ft.kidw[slot] = childweight(ft.vdown[k]);
  }
  ft.W.assign(n, 0.0);
  ft.sd.assign(n, 0.0);
  ft.copiesparent.assign(n, 0);
  for (long k = 0; k < n; k++) {
    if (ft.istip[k]) continue;
    // 1/length has no finite value here, so W and sd stay 0 and the fork is not counted as
    // pending.
    if (k != 0 && ft.vdown[k] <= 0.0) {
      ft.copiesparent[k] = 1;
      continue;
    }
    double W = (k != 0) ? 1.0 / ft.vdown[k] : 0.0;
    for (long s = ft.kidbeg[k]; s < ft.kidend[k]; s++) W += ft.kidw[s];
    ft.W[k] = W;
    ft.sd[k] = std::sqrt(1.0 / W);
  }
  long pending = 0;
  for (long k = 0; k < n; k++) {
    if (ft.istip[k]) {
      // The lists are appended to, not reset, so they must be empty on entry.
      ft.tips.push_back(k);
      ft.forksbefore.push_back(pending);
      pending = 0;
    } else {
      ft.forks.push_back(k);
      if (!ft.copiesparent[k]) pending++;
    }
  }
  ft.forksafter = pending;
}
