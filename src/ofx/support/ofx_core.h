// SPDX-License-Identifier: Apache-2.0
// Core of our OpenFX support layer: enumerations, the status exceptions, property
// sets, and the suites fetched from the host when the bundle is loaded.
#pragma once

#include "ofx_capi.h"

#include <exception>
#include <string>

namespace OFX {

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer,
};

enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom, // a depth string we do not know
};

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom,
};

enum InstanceChangeReason {
    eChangeUserEdit,
    eChangePluginEdit,
    eChangeTime,
};

const char* mapContextEnumToString(ContextEnum c);
ContextEnum mapContextStringToEnum(const std::string& s);
const char* mapBitDepthEnumToString(BitDepthEnum d);
BitDepthEnum mapBitDepthStringToEnum(const std::string& s);
const char* mapPixelComponentEnumToString(PixelComponentEnum c);
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s);
/// Floats per pixel for RGBA/RGB/Alpha, 0 for anything else.
int componentCount(PixelComponentEnum c);
/// Bytes per channel value, 0 for none or custom depths.
int bytesPerComponent(BitDepthEnum d);

/// The status exceptions. Actions report failure by throwing one of these; the
/// firewall at the C boundary turns each into the action's status.
namespace Exception {
/// A host call or our own check failed with an OpenFX status.
class Suite : public std::exception {
public:
    explicit Suite(OfxStatus status) : m_status(status) {}
    OfxStatus status() const noexcept { return m_status; }
    const char* what() const noexcept override { return "OpenFX suite status"; }

private:
    OfxStatus m_status;
};
/// The host lacks a suite or feature we require.
class HostInadequate : public std::exception {
public:
    explicit HostInadequate(const char* what) : m_what(what) {}
    const char* what() const noexcept override { return m_what; }

private:
    const char* m_what;
};
/// A property the host does not know (kOfxStatErrUnknown on a property call).
class PropertyUnknownToHost : public std::exception {
public:
    const char* what() const noexcept override { return "property unknown to host"; }
};
/// A property value the host refused (kOfxStatErrValue).
class PropertyValueIllegalToHost : public std::exception {
public:
    const char* what() const noexcept override { return "property value illegal to host"; }
};
/// A parameter fetched under a kind it does not have.
class TypeRequest : public std::exception {
public:
    const char* what() const noexcept override { return "parameter of another type"; }
};
} // namespace Exception

[[noreturn]] void throwSuiteStatusException(OfxStatus status);
/// Throws the exception matching a failed status; does nothing on kOfxStatOK.
void throwOnFailedStatus(OfxStatus status);

/// A thin view of a host property set. Getters and setters throw on refusal; the
/// describe-time setters are told to swallow refusals instead, because a host that
/// does not know a property still has to accept the rest of the description.
class PropertySet {
public:
    PropertySet() = default;
    explicit PropertySet(OfxPropertySetHandle h) : m_handle(h) {}
    OfxPropertySetHandle handle() const { return m_handle; }
    void setHandle(OfxPropertySetHandle h) { m_handle = h; }
    /// When on, refusals of set calls (unknown property, illegal value) are ignored.
    void setSwallowRefusals(bool on) { m_swallowRefusals = on; }

    void propSetString(const char* name, const std::string& value, int index = 0);
    void propSetInt(const char* name, int value, int index = 0);
    void propSetDouble(const char* name, double value, int index = 0);
    void propSetPointer(const char* name, void* value, int index = 0);

    std::string propGetString(const char* name, int index = 0) const;
    int propGetInt(const char* name, int index = 0) const;
    double propGetDouble(const char* name, int index = 0) const;
    void* propGetPointer(const char* name, int index = 0) const;
    int propGetDimension(const char* name) const;

    /// Readers of optional properties: the fallback when the host does not have it.
    int propGetIntOr(const char* name, int fallback, int index = 0) const noexcept;
    double propGetDoubleOr(const char* name, double fallback, int index = 0) const noexcept;
    void* propGetPointerOr(const char* name, void* fallback, int index = 0) const noexcept;
    std::string propGetStringOr(const char* name, const std::string& fallback, int index = 0) const;

private:
    void checkSet(OfxStatus st) const;
    OfxPropertySetHandle m_handle = nullptr;
    bool m_swallowRefusals = false;
};

/// The host's own description: its name, what it supports, and properties of its
/// own a plug-in may look for. Null until the host is set.
PropertySet hostProperties();

namespace Private {
/// Filled by setHost and the load action; null until then.
extern OfxHost* gHost;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxParameterSuiteV1* gParamSuite;
extern const OfxMultiThreadSuiteV1* gThreadSuite;
extern const OfxMemorySuiteV1* gMemorySuite;   // optional
extern const OfxMessageSuiteV1* gMessageSuite; // optional

void setHost(OfxHost* host) noexcept;
/// Fetches every suite once; throws HostInadequate when a required one is missing.
void fetchSuites();
void releaseSuites() noexcept;

/// The one place where exceptions become statuses. Every entry the host calls runs
/// its work through this; nothing escapes into the host.
OfxStatus statusOfCurrentException() noexcept;
template <class F>
OfxStatus firewall(F&& work) noexcept
{
    try {
        return work();
    } catch (...) {
        return statusOfCurrentException();
    }
}
} // namespace Private

} // namespace OFX
