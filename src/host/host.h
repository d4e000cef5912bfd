// SPDX-License-Identifier: Apache-2.0
// The host: the OfxHost record a plug-in receives, the suites it fetches, the host's
// own properties, the switches that make it misbehave on purpose for reliability
// tests, and the messages plug-ins post.
#pragma once

#include "host/image.h"
#include "host/property_set.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dovedadi::host {

class OpenCLDevice;

/// Ways to make the host misbehave the way real hosts sometimes do. Set them before
/// the action they should affect; they are read live.
struct HostFaults {
    bool missingSource = false;               ///< clipGetImage on an input clip fails
    bool missingOutput = false;               ///< clipGetImage on the Output clip fails
    bool forceDepth = false;                  ///< present every clip image in depth
    PixelDepth depth = PixelDepth::Float;
    std::set<std::string> refusedProperties;  ///< descriptor properties answered kOfxStatErrUnknown
    std::set<std::string> failingParamReads;  ///< paramGetValue* on these fails (kOfxStatFailed)
    long abortAfterChecks = -1;               ///< abort() answers 1 after this many checks in a render (-1: never)
    bool refuseUndoGroups = false;            ///< paramEditBegin/End answer kOfxStatFailed
    std::set<std::string> missingSuites;      ///< fetchSuite answers null for these names
    std::set<std::string> missingParams;      ///< paramGetHandle on an instance answers kOfxStatErrUnknown

    // Images and windows that break the host's promises.
    std::optional<PixelDepth> outputDepth;    ///< the Output image in this depth (before depth/forceDepth)
    bool rawInputs = false;                   ///< inputs kept as set, not converted to a layout the clip accepts
    bool topDownInputs = false;               ///< input rows run downwards in memory (negative row bytes)
    /// Input images claim these bounds whatever their buffer holds; the data pointer stays
    /// the buffer's, so only for bounds a plug-in must refuse or read nothing of.
    std::optional<OfxRectI> inputBounds;
    std::optional<OfxRectI> outputBounds;     ///< the Output image has these bounds, not the region of definition
    bool uncheckedWindow = false;             ///< render windows go out as asked: empty, or past the Output
    std::set<std::string> gpuSwitchesOn;      ///< render-argument GPU switches set to 1 with no device behind them
    /// Instance::destroy sends destroy-instance at once, even while another action of
    /// the instance runs on another thread (hosts that do, for the plug-in's side).
    bool destroyWhileActionsRun = false;
};

struct HostOptions {
    /// Multi-thread suite workers for this process (0: one per hardware thread).
    unsigned threads = 0;
    /// Extra bytes at the end of every image row, to catch plug-ins that assume packed rows.
    int rowPaddingBytes = 0;
    std::string name = "com.dovedadi.host";
    std::string label = "Dovedadi Host";
};

struct HostMessage {
    std::string type;   ///< "OfxMessageError" ...
    std::string id;
    std::string text;
    bool persistent = false;
    const void* effect = nullptr; ///< the effect handle it came with, if any
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostFaults& faults() { return m_faults; }
    const HostFaults& faults() const { return m_faults; }
    const HostOptions& options() const { return m_options; }

    /// The record handed to a plug-in's setHost.
    OfxHost* ofxHost() { return &m_ofxHost; }
    PropertySet& props() { return m_props; }
    /// Null for an unknown suite, an unknown version or a suite switched off by faults.
    const void* fetchSuite(const char* name, int version) const;

    void addMessage(HostMessage message);
    std::vector<HostMessage> messages() const;
    void clearMessages();

    /// The host a handle-less suite call (a message without effect) is reported to:
    /// the most recently created one still alive.
    static Host* active();
    static Host* fromHandle(OfxPropertySetHandle handle);

    /// Memory-suite blocks allocated and not freed, process-wide.
    static int64_t memoryBlocksOutstanding();

    /// The OpenCL device GPU renders use, opened on first use and kept; null with the
    /// reason when there is none.
    OpenCLDevice* openCL(std::string* error);

private:
    HostOptions m_options;
    HostFaults m_faults;
    PropertySet m_props;
    OfxHost m_ofxHost;
    mutable std::mutex m_messageMutex;
    std::vector<HostMessage> m_messages;
    std::mutex m_openCLMutex;
    std::unique_ptr<OpenCLDevice> m_openCL;
};

const OfxMemorySuiteV1* memorySuiteV1();
const OfxMessageSuiteV1* messageSuiteV1();
const OfxMessageSuiteV2* messageSuiteV2();
const OfxParameterSuiteV1* parameterSuiteV1();
const OfxParametricParameterSuiteV1* parametricParameterSuiteV1();
const OfxImageEffectSuiteV1* imageEffectSuiteV1();

} // namespace dovedadi::host
