// Basic types shared by every unit of the program.
#pragma once

#include <cstdint>
#include <cstdio>

// A truth value stored as an unsigned 32-bit integer.
typedef std::uint32_t boolean;

// Length of a species name buffer; the first 10 characters form the name field.
constexpr int MAXNCH = 20;
constexpr int NMLNGTH = 10;

// Random seed held as six base-64 digits, element 0 the least significant.
typedef long longer[6];

// One species name: 20 characters, the first 10 are the name field.
typedef char naym[MAXNCH];
typedef char plotstring[MAXNCH];

// A square array of doubles held as row pointers.
typedef double** matrix;

// One row of characters per species.
typedef char** sequence;

// Value vector of a node.
typedef double* phenotype3;
