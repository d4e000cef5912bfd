// SPDX-License-Identifier: Apache-2.0
#include "host/host.h"

#include "host/offered_props.h"
#include "host/opencl_device.h"
#include "host/thread_pool.h"

#include <algorithm>
#include <cstring>

namespace dovedadi::host {

namespace {
// Keeps a process-wide list of live hosts and answers their suite lookups. A plug-in calls the C
// function stored in its OfxHost with the record's property-set handle; the list is searched for
// that handle, and the host found picks the suite. One mutex guards the list, while messages and
// the OpenCL device have locks of their own in each host.
std::mutex s_hostsMutex;
std::vector<Host*> s_hosts; // creation order

const void* hostFetchSuite(OfxPropertySetHandle handle, const char* name, int version)
{
    Host* host = Host::fromHandle(handle);
    return host ? host->fetchSuite(name, version) : nullptr;
}
} // namespace

Host::Host(HostOptions options) : m_options(std::move(options)), m_props("host")
{
    // The pool is shared, so each new host sets the thread count again, for hosts already alive
    // too.
    ThreadPool::shared().setThreadCount(m_options.threads);
    declareHostProps(m_props, m_options.name, m_options.label);

    m_ofxHost.host = m_props.handle();
    m_ofxHost.fetchSuite = hostFetchSuite;
    std::lock_guard lock(s_hostsMutex);
    // Registered last, with properties and record filled in: from here on other threads can find
    // this host.
    s_hosts.push_back(this);
}

Host::~Host()
{
    std::lock_guard lock(s_hostsMutex);
    // Erasing keeps the creation order: of hosts A, B and C, destroying C makes B the active one.
    s_hosts.erase(std::remove(s_hosts.begin(), s_hosts.end(), this), s_hosts.end());
}

OpenCLDevice* Host::openCL(std::string* error)
{
    std::lock_guard lock(m_openCLMutex);
    // A failed open leaves the pointer null, so the next call tries again.
    if (!m_openCL)
        m_openCL = OpenCLDevice::open(error);
    return m_openCL.get();
}

Host* Host::active()
{
    std::lock_guard lock(s_hostsMutex);
    return s_hosts.empty() ? nullptr : s_hosts.back();
}

Host* Host::fromHandle(OfxPropertySetHandle handle)
{
    std::lock_guard lock(s_hostsMutex);
    for (Host* h : s_hosts)
        if (h->m_props.handle() == handle)
            return h;
    return nullptr;
}

const void* Host::fetchSuite(const char* name, int version) const
{
    // Null is tested first because the set lookup builds a std::string from name.
    if (!name || m_faults.missingSuites.count(name))
        return nullptr;
    std::string n = name;
    if (n == kOfxPropertySuite && version == 1)
        return propertySuiteV1();
    if (n == kOfxImageEffectSuite && version == 1)
        return imageEffectSuiteV1();
    if (n == kOfxParameterSuite && version == 1)
        return parameterSuiteV1();
    if (n == kOfxParametricParameterSuite && version == 1)
        return parametricParameterSuiteV1();
    if (n == kOfxMemorySuite && version == 1)
        return memorySuiteV1();
    if (n == kOfxMultiThreadSuite && version == 1)
        return multiThreadSuiteV1();
    if (n == kOfxMessageSuite && version == 1)
        return messageSuiteV1();
    if (n == kOfxMessageSuite && version == 2)
        return messageSuiteV2();
    // Versions must match exactly: version 2 of the property suite ends here.
    return nullptr;
}

void Host::addMessage(HostMessage message)
{
    std::lock_guard lock(m_messageMutex);
    m_messages.push_back(std::move(message));
}

std::vector<HostMessage> Host::messages() const
{
    std::lock_guard lock(m_messageMutex);
    // Returns a copy, so callers can walk it without the lock.
    return m_messages;
}

void Host::clearMessages()
{
    std::lock_guard lock(m_messageMutex);
    m_messages.clear();
}

} // namespace dovedadi::host
