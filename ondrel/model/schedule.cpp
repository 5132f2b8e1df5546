/*
 * A fixed table of run schedules that Schedule::flags() indexes by row, with row 0 the default.
 */
#include "ondrel/model/schedule.h"

namespace ondrel {

// Flags stand in the order multrees, muldata, cross, treeswithin, datawithin.
const schedulerow schedulerows[nschedules] = {
    {"  One data set, one tree", "one", 0, 0, 0, 0, 0},
    {"  One data set, multiple trees", "trees", 1, 0, 0, 0, 0},
    {"  Multiple data sets, same tree", "datasets", 0, 1, 0, 0, 0},
    {"  Data sets x trees", "datasets-x-trees", 1, 1, 1, 1, 0},
    {"  Trees x data sets", "trees-x-datasets", 1, 1, 1, 0, 1},
    {"  Multiple trees per data set", "trees-per-dataset", 1, 1, 0, 1, 0},
    {"  Multiple data sets per tree", "datasets-per-tree", 1, 1, 0, 0, 1},
};

}  // namespace ondrel
