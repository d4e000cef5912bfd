// SPDX-License-Identifier: Apache-2.0
// dovedadi info: what the plug-in is, where it was loaded from, the GPU paths it
// declares, the OpenCL devices here, and the GPU code this build embeds.
#include "command.h"
#include "opencl_devices.h"

#include "dovedadi_ext.h"
#include "ofx_capi.h"
#include "host/thread_pool.h"
#include "vodivo_lane_choice.h"


#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

namespace dovedadi::cli {

namespace {

using Json = nlohmann::ordered_json;

// realpath() resolves links and relative parts but needs the path to exist; when it fails, the
// path comes back as it was given, so the report still has something to print. The buffer is
// PATH_MAX long because realpath() may fill that much.
std::string absolute(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Puts commas between the items and cuts strip from the front of those that start with it:
// OfxBitDepthByte and OfxBitDepthFloat with strip OfxBitDepth give "Byte, Float". Items without
// the prefix are kept whole, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& strip)
{
    std::string out;
    for (std::string s : items) {
        if (s.rfind(strip, 0) == 0)
            s = s.substr(strip.size());
        out += (out.empty() ? "" : ", ") + s;
    }
    return out;
}

// key does two jobs: it is matched against the first word of the plug-in's entry and it names the
// field in the JSON output, so changing it alters both. A bytes value of 0 means that no code is
// embedded.
struct GpuText {
    const char* label;
    const char* key;
    size_t bytes;
    std::string hash;
};

// What the plug-in says its binary carries for the GPUs (kDovedadiPropGpuCode): the
// loaded bundle's own code, whichever build made this tool. Empty when it says nothing.
std::vector<GpuText> gpuTexts(const host::PropertySet& description)
{
    std::map<std::string, std::pair<size_t, std::string>> said;
    // An entry is words split by spaces: key, byte count, hash. "metal 2048 ab12" is stored under
    // "metal" as 2048 and "ab12". An entry without a readable count is skipped, a missing hash
    // stays empty, and a repeated key keeps its last entry.
    for (const std::string& entry : description.getStrings(kDovedadiPropGpuCode)) {
        std::istringstream in(entry);
        std::string key, hash;
        size_t bytes = 0;
        if (in >> key >> bytes) {
            in >> hash;
            said[key] = {bytes, hash};
        }
    }
    // No usable entry gives an empty list. Otherwise all three rows come back, with 0 bytes for
    // those the plug-in did not name, so "does not say" stays distinct from "not embedded".
    if (said.empty())
        return {};
    std::vector<GpuText> texts = {{"OpenCL C", "opencl", 0, ""}, {"Metal", "metal", 0, ""}, {"CUDA PTX", "cudaPtx", 0, ""}};
    for (GpuText& t : texts) {
        auto it = said.find(t.key);
        if (it != said.end() && it->second.first > 0) {
            t.bytes = it->second.first;
            t.hash = it->second.second;
        }
    }
    return texts;
}

// Divides by 2 to the power 30, so 1610612736 bytes print as "1.5 GiB".
std::string gib(uint64_t bytes)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f GiB", double(bytes) / double(uint64_t(1) << 30));
    return b;
}

// Gathers its facts first, then prints them as one JSON object or as text, so both forms draw on
// the same values. The command fails if the plug-in does not open or gives no description; a
// failed OpenCL listing is only reported within the output.
class InfoCommand : public Command {
public:
    InfoCommand() { addFlag("--json", "print one JSON object", &m_json); }

    const char* name() const override { return "info"; }
    const char* summary() const override { return "the plug-in, its GPU paths, the OpenCL devices here"; }

private:
    bool execute() override
    {
        if (!openPlugin())
            return false;
        const host::PropertySet* d = plugin().description();
        if (!d)
            return fail("the plug-in gave no description");
        std::string bundle = absolute(bundlePath());
        std::string version = std::to_string(plugin().versionMajor()) + "." + std::to_string(plugin().versionMinor());
        // What a host reads to offer a GPU render: "true", "false" or "needed".
        struct GpuProp {
            const char* label;
            const char* key;
            const char* prop;
        };
        // A property missing from the description is kept apart from one set to "false": it shows
        // as null in the JSON and "not declared" in the text. Labels must not exceed 14
        // characters, because the text form pads by 14 minus the length, an unsigned sum that
        // would wrap to a huge count.
        const GpuProp gpuProps[] = {
            {"OpenCL", "opencl", kOfxImageEffectPropOpenCLRenderSupported},
            {"CUDA", "cuda", kOfxImageEffectPropCudaRenderSupported},
            {"CUDA stream", "cudaStream", kOfxImageEffectPropCudaStreamSupported},
            {"Metal", "metal", kOfxImageEffectPropMetalRenderSupported},
        };
        std::vector<OpenCLDevice> devices;
        std::string clError;
        bool clOk = listOpenCLDevices(&devices, &clError);
        unsigned threads = host::ThreadPool::shared().threadCount();
        // The plug-in's own choice, by the same rule from the same environment
        // (--lanes included) on the same processor.
        const vodivo_cpu::VodivoLanesChoice lanes = vodivo_cpu::vodivoLanesFromEnvironment();
        const char* lanesName = vodivo_cpu::vodivoLanesName(lanes.lanes);
        const int lanesWidth = vodivo_cpu::vodivoLanesWidth(lanes.lanes);

        if (m_json) {
            Json j;
            // ordered_json keeps fields in the order they are inserted, so moving these
            // assignments changes the printed order.
            j["identifier"] = plugin().identifier();
            j["version"] = version;
            j["label"] = d->getString(kOfxPropLabel);
            j["bundle"] = bundle;
            j["binary"] = absolute(host::Bundle::binaryPath(bundlePath()));
            j["contexts"] = d->getStrings(kOfxImageEffectPropSupportedContexts);
            j["pixelDepths"] = d->getStrings(kOfxImageEffectPropSupportedPixelDepths);
            Json gpu = Json::object();
            for (const GpuProp& g : gpuProps)
                gpu[g.key] = d->has(g.prop) ? Json(d->getString(g.prop)) : Json(nullptr);
            j["gpuDeclared"] = gpu;
            Json texts = Json::object();
            for (const GpuText& t : gpuTexts(*d))
                texts[t.key] = t.bytes ? Json{{"bytes", t.bytes}, {"hash", t.hash}} : Json(nullptr);
            j["gpuCode"] = texts;
            Json devs = Json::array();
            for (const OpenCLDevice& dev : devices)
                devs.push_back({{"platform", dev.platform},
                                {"platformVersion", dev.platformVersion},
                                {"name", dev.name},
                                {"version", dev.version},
                                {"type", dev.type},
                                {"computeUnits", dev.computeUnits},
                                {"globalMemory", dev.globalMemory}});
            j["openclDevices"] = devs;
            // The error field appears only when the listing failed, which lets a reader tell that
            // from a machine with no devices.
            if (!clOk)
                j["openclError"] = clError;
            j["cpuThreads"] = threads;
            j["cpuLanes"] = lanesName;
            j["cpuLanesWidth"] = lanesWidth;
            // cpuLanes names the one choice in force; this array lists each of the three kinds
            // that can run on this processor, and starts as an array so that it is never null.
            j["cpuLanesRun"] = Json::array();
            for (auto l : {vodivo_cpu::VodivoLanes::Scalar, vodivo_cpu::VodivoLanes::Avx2, vodivo_cpu::VodivoLanes::Avx512})
                if (vodivo_cpu::vodivoLanesRunHere(l))
                    j["cpuLanesRun"].push_back(vodivo_cpu::vodivoLanesName(l));
            if (!lanes.note.empty())
                j["cpuLanesNote"] = lanes.note;
            std::cout << j.dump(2) << std::endl;
            return true;
        }

        std::cout << d->getString(kOfxPropLabel) << " (" << plugin().identifier() << ") version " << version << "\n"
                  << "  bundle        " << bundle << "\n"
                  << "  binary        " << absolute(host::Bundle::binaryPath(bundlePath())) << "\n"
                  << "  contexts      " << joined(d->getStrings(kOfxImageEffectPropSupportedContexts), "OfxImageEffectContext")
                  << "\n"
                  << "  pixel depths  " << joined(d->getStrings(kOfxImageEffectPropSupportedPixelDepths), "OfxBitDepth")
                  << "\n"
                  << "  CPU render    " << threads << " thread" << (threads == 1 ? "" : "s") << "\n"
                  << "  CPU lanes     " << lanesName << ", " << lanesWidth << (lanesWidth == 1 ? " float" : " floats")
                  << " a register" << (std::getenv("DOVEDADI_LANES") ? " (DOVEDADI_LANES)" : "") << "\n"
                  << (lanes.note.empty() ? "" : "  " + lanes.note + "\n")
                  << "GPU render paths the plug-in declares:\n";
        // Pads each label to a 14-character column: "CUDA stream" has 11 characters and gets 3
        // spaces, "OpenCL" has 6 and gets 8.
        for (const GpuProp& g : gpuProps)
            std::cout << "  " << g.label << std::string(14 - std::strlen(g.label), ' ')
                      << (d->has(g.prop) ? d->getString(g.prop) : std::string("not declared")) << "\n";
        std::cout << "GPU code the plug-in carries:\n";
        auto texts = gpuTexts(*d);
        if (texts.empty())
            std::cout << "  (the plug-in does not say)\n";
        for (const GpuText& t : texts) {
            std::cout << "  " << t.label << std::string(14 - std::strlen(t.label), ' ');
            if (t.bytes)
                std::cout << "embedded, " << t.bytes << " bytes, hash " << t.hash << "\n";
            else
                std::cout << "not embedded\n";
        }
        std::cout << "OpenCL devices:\n";
        if (!clOk)
            std::cout << "  none: " << clError << "\n";
        else if (devices.empty())
            std::cout << "  none (no OpenCL platform is installed)\n";
        for (size_t i = 0; i < devices.size(); ++i) {
            const OpenCLDevice& dev = devices[i];
            std::cout << "  " << i << ": " << dev.name << " (" << dev.type << ", " << dev.version << ", "
                      << dev.computeUnits << " compute units, " << gib(dev.globalMemory) << ") on " << dev.platform
                      << "\n";
        }
        if (!devices.empty())
            std::cout << "  render --gpu opencl uses device 0\n";
        return true;
    }

    bool m_json = false;
};

} // namespace

std::unique_ptr<Command> makeInfoCommand() { return std::make_unique<InfoCommand>(); }

} // namespace dovedadi::cli
