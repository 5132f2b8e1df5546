// Character-set partition file.
#pragma once

#include "vornix/types.h"

// Reads chars labels from weightfile into weight[0..chars-1]; sets *weights.
void inputweights(long chars, long* weight, boolean* weights);
