/*
 * Turns a ring-linked tree into pre-order arrays and derives child ranges, branch weights and
 * sampling stages from them. flatten fills the parent, tip and branch arrays, then
 * finish_flat_tree computes the rest in linear passes. Both depend on a parent being numbered
 * before its children.
 */
#include "cont/flat_tree.h"

#include <cmath>
#include <utility>

#include "vornix/nodes.h"

FlatTree flatten(node* root) {
  FlatTree ft;
  // Children are pushed in reverse ring order so that they come off in ring
  // order.
  std::vector<std::pair<node*, long>> stack;
  std::vector<node*> members;
  stack.push_back({root, -1});
  while (!stack.empty()) {
    node* p = stack.back().first;
    const long parent = stack.back().second;
    stack.pop_back();
    const long k = ft.n++;
    ft.par.push_back(parent);
    ft.istip.push_back(p->tip ? 1 : 0);
    ft.species.push_back(p->tip ? p->index - 1 : -1);
    ft.vdown.push_back(p->v);
    // The root has no parent record, so back is not followed there.
    ft.vup.push_back(parent >= 0 ? p->back->v : 0.0);
    if (!p->tip) {
      members.clear();
      for (node* q = p->next; q != p; q = q->next) members.push_back(q->back);
      for (auto it = members.rbegin(); it != members.rend(); ++it)
        stack.push_back({*it, k});
    }
  }
  finish_flat_tree(ft);
  return ft;
}

void finish_flat_tree(FlatTree& ft) {
  const long n = ft.n;
  ft.kidbeg.assign(n, 0);
  ft.kidend.assign(n, 0);
  std::vector<long> nkids(n, 0);
  for (long k = 1; k < n; k++) nkids[ft.par[k]]++;
  long pos = 0;
  for (long k = 0; k < n; k++) {
    // Ranges start empty; kidend then serves as the fill cursor. Child counts 2, 0, 0 give starts
    // 0, 2, 2.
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
    // Skipping here avoids dividing by a zero length; W and sd stay 0.
    if (k != 0 && ft.vdown[k] <= 0.0) {
      ft.copiesparent[k] = 1;
      continue;
    }
    // A root with two children of length 0.5 gets W = 4 and sd = 0.5.
    double W = (k != 0) ? 1.0 / ft.vdown[k] : 0.0;
    for (long s = ft.kidbeg[k]; s < ft.kidend[k]; s++) W += ft.kidw[s];
    ft.W[k] = W;
    ft.sd[k] = std::sqrt(1.0 / W);
  }
  // The lists are appended to, so they must arrive empty.
  long pending = 0;
  for (long k = 0; k < n; k++) {
    if (ft.istip[k]) {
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
