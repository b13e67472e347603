// `apehost tag`: lists or edits the APE tag of APE files in place, the audio untouched: each
// file with its new tag is written beside it and renamed over it (ape_tag_edit.h).
#include <cstdio>

#include "host/file_stream.h"
#include "tools/apehost/ape_tag_edit.h"
#include "tools/apehost/com_ptr.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/console.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tag_report.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// Reads, edits and lists the tags of the named files, one file after another. RunTag gets a file's
// tags from ReadTags, applies the edits to its APE items, has the result written back, and prints
// the tags if asked to or if there is nothing to edit. ReadTags rules out missing names and
// folders before it opens anything, so these get plain messages. A ToolError is caught per file,
// so one bad file does not stop the rest.
hostkit::FileTags ReadTags(const std::string& file) {
    if (KindOf(file) == PathKind::Missing) throw ToolError(file + ": no such file");
    if (KindOf(file) == PathKind::Folder) throw ToolError(file + ": is a directory");
    ComPtr<IStream> stream;
    const HRESULT hr = hostkit::CreateFileStream(file, hostkit::FileMode::Read, stream.Put());
    if (FAILED(hr)) throw ToolError(file + ": cannot open: " + DescribeResult(hr));
    hostkit::FileTags tags;
    Check(hostkit::ReadFileTags(stream.get(), &tags), file, "reading the tags");
    return tags;
}

}  // namespace

int RunTag(const TagOptions& options) {
    int status = kExitOk;
    for (const std::string& file : options.files) {
        try {
            hostkit::FileTags tags = ReadTags(file);
            if (!options.edits.empty()) {
                ReplaceApeTag(file, tags, ApplyEdits(tags.apeItems, options.edits));
                // Read again from the disk, so that a listing shows what the file now holds and
                // not what was meant to be written.
                tags = ReadTags(file);
            }
            if (options.list || options.edits.empty()) {
                PrintText("%s\n", file.c_str());
                if (!tags.hasApe && !tags.hasId3v1 && !tags.hasId3v2) PrintText("  no tags\n");
                PrintTags(tags);
                FlushStdout();
            }
        } catch (const ToolError& e) {
            Error(e.what());
            // Nothing sets this back, so a good file later in the list cannot hide an earlier
            // failure.
            status = kExitFailure;
        }
    }
    return status;
}

}  // namespace apehost
