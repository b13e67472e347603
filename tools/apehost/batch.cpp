// Output names for many inputs and the worker threads that go through them.
#include "tools/apehost/batch.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/apehost/console.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// Settles the output name of each input and then works through the resulting jobs on one or more
// threads. PlanJobs refuses bad combinations before any work begins, and RunJobs takes its list.
// The workers draw job numbers from a shared atomic counter, while one mutex guards the status,
// the counts and the release of held lines. A ToolError or a lack of memory in one job becomes
// that job's status, and WorseStatus folds the statuses into the one returned.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

size_t NameStart(const std::string& path) {
#ifdef _WIN32
    // A drive's colon ends the folder part too: in "C:a.ape" the name starts at 2.
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? 0 : slash + 1;
}

// The name with its extension (from the last dot of the last component) replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const size_t start = NameStart(path);
    const size_t dot = path.find_last_of('.');
    // The dot must come after the name's first character. In "a.b/c" it belongs to the folder and
    // in "dir/.ape" it starts the name, so both keep everything and only gain the extension.
    const bool hasDot = dot != std::string::npos && dot > start;
    return (hasDot ? path.substr(0, dot) : path) + extension;
}

}  // namespace

bool HasExtension(const std::string& name, const std::vector<std::string>& extensions) {
    // Only the name is lowered, so the extensions must be given in lower case. A name that is
    // nothing but the extension does not match.
    const std::string lower = Lower(name);
    for (const std::string& e : extensions)
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

int WorseStatus(int a, int b) {
    // Tested from worst to mildest, since the numbers do not follow that order: failure is 1 and
    // incomplete is 3, so the larger number would be wrong.
    if (a == kExitFailure || b == kExitFailure) return kExitFailure;
    if (a == kExitUsage || b == kExitUsage) return kExitUsage;
    if (a == kExitIncomplete || b == kExitIncomplete) return kExitIncomplete;
    return kExitOk;
}

std::vector<Job> PlanJobs(const FileJobs& files, const std::string& extension) {
    std::vector<Job> jobs;
    // Returns before the check for "-", so standard input is accepted when its output is named.
    if (!files.output.empty()) {
        if (files.inputs.size() != 1)
            throw ToolError("-o names one output: give one input, or --output-dir for several", kExitUsage);
        jobs.push_back({files.inputs[0], files.output});
        return jobs;
    }
    if (!files.outputDir.empty() && KindOf(files.outputDir) != PathKind::Folder)
        throw ToolError(
            files.outputDir + ": " +
            (KindOf(files.outputDir) == PathKind::Missing ? "no such directory" : "is not a directory"));
    std::set<std::string> seen;
    for (const std::string& in : files.inputs) {
        if (in == "-")
            throw ToolError("standard input (-) needs an output name: OUT after it, or -o OUT", kExitUsage);
        std::string out = ReplaceExtension(in, extension);
        if (!files.outputDir.empty()) {
            std::string dir = files.outputDir;
            while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
            out = dir + "/" + out.substr(NameStart(out));
        }
        // Caught here, before one job could overwrite another's result: "a/x.ape" and "b/x.ape"
        // with one output folder both become its "x.wav".
        if (!seen.insert(out).second)
            throw ToolError(out + ": the output of two inputs; rename one of them", kExitUsage);
        jobs.push_back({in, out});
    }
    return jobs;
}

int RunJobs(const std::vector<Job>& jobs, int parallel, const std::function<int(const Job&)>& work) {
    // The processor count may be reported as 0 when it is not known; the next line then falls back
    // to one.
    if (parallel <= 0) parallel = static_cast<int>(std::thread::hardware_concurrency());
    if (parallel <= 0) parallel = 1;
    // No more threads than jobs. An empty list gives 0, so no thread starts and the status stays
    // kExitOk.
    if (static_cast<size_t>(parallel) > jobs.size()) parallel = static_cast<int>(jobs.size());
    const bool batch = jobs.size() > 1;
    // With several files each job's lines are held and shown in input order, whichever
    // finishes first; the batch's progress stands below them.
    std::vector<JobLines> lines(jobs.size());
    // Written only under the lock: vector<bool> packs several elements together, so threads
    // setting different ones would still collide.
    std::vector<bool> finished(jobs.size(), false);
    std::vector<uint64_t> bytes(jobs.size(), 0);
    uint64_t allBytes = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Standard input and files whose size cannot be read count as 0 in both the total and the
        // progress.
        const int64_t size = jobs[i].input == "-" ? 0 : FileSizeOf(jobs[i].input);
        bytes[i] = size > 0 ? static_cast<uint64_t>(size) : 0;
        allBytes += bytes[i];
    }
    BatchProgress progress(batch ? jobs.size() : 0, allBytes);
    std::atomic<size_t> next{0};
    std::mutex lock;
    int status = kExitOk;
    size_t done = 0, incomplete = 0, failed = 0, shown = 0;
    uint64_t bytesDone = 0;
    auto worker = [&] {
        // The atomic increment gives each number to one worker only; a worker ends when its number
        // is past the list.
        for (size_t i = next++; i < jobs.size(); i = next++) {
            int result = kExitFailure;
            // The vector has its full size from the start, so this address stays valid. Other
            // workers touch the entry only after finished[i] is set under the lock.
            if (batch) Hold(&lines[i]);
            try {
                result = work(jobs[i]);
            } catch (const ToolError& e) {
                Error(e.what());
                result = e.exitCode();
            } catch (const std::bad_alloc&) {
                Error(jobs[i].input + ": out of memory");
            }
            // Comes after the error messages above, so that they are held with the job's other
            // lines.
            Hold(nullptr);
            std::lock_guard<std::mutex> guard(lock);
            status = WorseStatus(status, result);
            if (result == kExitOk)
                ++done;
            else if (result == kExitIncomplete)
                ++incomplete;
            else
                ++failed;
            finished[i] = true;
            bytesDone += bytes[i];
            if (!batch) continue;
            progress.Clear();
            // Shows the unbroken run of finished jobs. If the third of three ends first, nothing
            // appears; the first then shows itself, and the second brings out both its own lines
            // and the third's.
            for (; shown < jobs.size() && finished[shown]; ++shown) {
                Release(lines[shown]);
                lines[shown] = JobLines();
            }
            progress.Draw(done + incomplete + failed, bytesDone);
        }
    };
    SetProgressBars(!batch);
    // A single worker runs on the calling thread. Otherwise all threads are joined before the
    // totals are read below, which is why that needs no lock.
    if (parallel == 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        for (int t = 0; t < parallel; ++t) threads.emplace_back(worker);
        for (std::thread& t : threads) t.join();
    }
    progress.Clear();
    if (batch) {
        PrintText("%zu files: %zu done, %zu incomplete, %zu failed\n", jobs.size(), done, incomplete, failed);
        FlushStdout();
    }
    return status;
}

}  // namespace apehost
