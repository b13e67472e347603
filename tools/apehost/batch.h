// Many files per call: which output each input gets, and working on several at once with one
// result line each and a summary. A failing file is reported and does not stop the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/apehost/commands.h"

namespace apehost {

struct Job {
    std::string input;
    std::string output;
};

// Pairs each input with its output: the one output given, a name in the output folder, or
// the input's name with its extension replaced by `extension` (".wav"). Throws ToolError
// (usage) for a combination that names no output or one output twice.
std::vector<Job> PlanJobs(const FileJobs& files, const std::string& extension);

// Whether `name` ends with one of `extensions` (any case).
bool HasExtension(const std::string& name, const std::vector<std::string>& extensions);

// Runs `work` on every job, up to `parallel` at a time (0: the processor count). `work`
// returns an exit status or throws ToolError, which is printed with the file's name. With
// more than one job each job's lines come out in input order, the batch's progress is shown
// on a terminal, and a summary line follows. Returns the worst status: failure over an
// incomplete input over success.
int RunJobs(const std::vector<Job>& jobs, int parallel, const std::function<int(const Job&)>& work);

// Combines two exit statuses: failure (1) over an incomplete input (3) over success.
int WorseStatus(int a, int b);

}  // namespace apehost
