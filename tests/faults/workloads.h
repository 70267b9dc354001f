// The workloads of each program, gathered by MakeWorkloads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sweep.h"

namespace faults {

void AddMorvaneWorkloads(std::vector<std::unique_ptr<Workload>>& all);
void AddTaveroWorkloads(std::vector<std::unique_ptr<Workload>>& all);
void AddToolWorkloads(std::vector<std::unique_ptr<Workload>>& all);

// Removes a directory and everything below it.
void RemoveTree(const std::string& dir);

}  // namespace faults
