#include "driver/batch.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "driver/options.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "render/fixed_palette.h"

namespace talvinor {
namespace {

// A refusal before any file is touched.
int refuse(const std::string& line) {
  std::fprintf(stderr, "talvinor: %s\n", line.c_str());
  return 1;
}

// Two output names that the file system takes for one file compare equal here.
std::string folded(const std::string& name) {
  if (!platform::kNamesIgnoreCase) return name;
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string output_in_folder(const std::string& folder, const std::string& input) {
  const std::size_t cut = input.find_last_of(platform::kPathSeparators);
  const std::string base = cut == std::string::npos ? input : input.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") return {};
  std::string joined = folder;
  if (joined.find_last_of(platform::kPathSeparators) != joined.size() - 1) joined += '/';
  return joined + complete_name(base.c_str());
}

int convert_batch(const RunOptions& each, const std::string& folder,
                  const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name == kStreamName) {
      return refuse(
          "'-' is not an input with -o: standard input is read only as OLDGIF of two names");
    }
  }
  if (!platform::is_folder(folder.c_str())) {
    return refuse(folder + ": " + platform::last_error_text());
  }

  std::vector<std::pair<std::string, std::string>> runs;  // input, output
  runs.reserve(names.size());
  std::map<std::string, std::size_t> taken;  // output name (folded) -> its input's place in runs
  for (const std::string& name : names) {
    std::string input = complete_input_name(name.c_str());
    std::string output = output_in_folder(folder, input);
    if (output.empty()) return refuse(input + ": names no file to write in " + folder);
    const auto [at, added] = taken.emplace(folded(output), runs.size());
    if (!added) {
      return refuse(runs[at->second].first + " and " + input + " would both be written to " +
                    output);
    }
    runs.emplace_back(std::move(input), std::move(output));
  }

  // An output that is an input (-o . over files of the current folder, or a folder of earlier
  // outputs given again as inputs) would be replaced before, or after, it is read.
  std::set<std::pair<std::uint64_t, std::uint64_t>> inputs;
  platform::FileIdentity identity;
  for (const auto& run : runs) {
    if (platform::identity_of_name(run.first.c_str(), identity)) {
      inputs.emplace(identity.volume, identity.index);
    }
  }
  for (const auto& run : runs) {
    if (platform::identity_of_name(run.second.c_str(), identity) &&
        inputs.count({identity.volume, identity.index}) != 0) {
      return refuse(run.second + ": is an input file");
    }
  }

  // A palette file is read once for every input, and before any of them: one that cannot be read
  // is refused as the names are, touching no file.
  FixedPalette palette;
  if (!each.rendering.palette.empty()) {
    const std::string reason = load_palette(each.rendering.palette, palette);
    if (!reason.empty()) return refuse(each.rendering.palette + ": " + reason);
  }

  std::size_t failed = 0;
  for (const auto& [input, output] : runs) {
    RunOptions options = each;
    options.input_name = input;
    options.output_name = output;
    if (convert(options, each.rendering.palette.empty() ? nullptr : &palette) != 0) ++failed;
  }
  std::fflush(stdout);
  if (failed == 0) return 0;
  std::fprintf(stderr, "talvinor: %llu of %llu files not converted\n",
               static_cast<unsigned long long>(failed),
               static_cast<unsigned long long>(runs.size()));
  return 1;
}

}  // namespace talvinor
