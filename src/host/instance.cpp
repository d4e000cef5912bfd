// SPDX-License-Identifier: Apache-2.0
// An instance's life (calls held open against a destroy, the delayed destroy) and how
// its actions are sent.
#include "host/effect_impl.h"
#include "host/instance_operation.h"

#include "host/bundle.h"
#include "host/host.h"
#include "host/status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace dovedadi::host {

// Sends actions to the plug-in and settles when its instance may be destroyed. callAction() wraps
// a call in an Operation, which counts it in through enter() and out through leave(). destroy()
// closes the door to new calls and either sends the destroy action itself or leaves it to the last
// call to return. The count and the pending flags change under m_callMutex, and m_callsDone wakes
// the destructor's wait.
Instance::Instance(std::shared_ptr<Plugin> plugin, std::unique_ptr<Effect> effect)
    : m_plugin(std::move(plugin)), m_effect(std::move(effect))
{
}

Instance::~Instance()
{
    (void)destroy();
    std::unique_lock lock(m_callMutex);
    // Running calls and a destroy still owed or being sent use m_effect and m_plugin, so the
    // members have to outlast them.
    m_callsDone.wait(lock, [this] { return m_running == 0 && !m_destroyDue && !m_destroying; });
}

namespace {
// The instances whose calls this thread is inside, innermost last.
thread_local std::vector<const Instance*> t_inside;
} // namespace

Instance::Operation::Operation(Instance& instance) : m_instance(instance), m_entered(instance.enter())
{
    // A refused operation is neither pushed nor counted, and the destructor skips it in the same
    // way.
    if (m_entered)
        t_inside.push_back(&instance);
}

Instance::Operation::~Operation()
{
    if (!m_entered)
        return;
    // Operations are scoped objects, so they end in reverse order and the last entry is this one.
    t_inside.pop_back();
    m_instance.leave();
}

bool Instance::enter()
{
    std::lock_guard lock(m_callMutex);
    // Once destroy is sent or being sent, nothing enters. Between the request and the sending,
    // only a thread already inside may: if thread A renders while B calls destroy(), A's further
    // nested actions still go out, but a new call from C is refused.
    if (m_destroySent || m_destroying ||
        (m_destroyed && std::find(t_inside.begin(), t_inside.end(), this) == t_inside.end()))
        return false;
    ++m_running;
    return true;
}

void Instance::leave()
{
    bool send = false;
    {
        std::lock_guard lock(m_callMutex);
        if (--m_running == 0 && m_destroyDue) {
            // Both flags change under one lock, so the destructor never sees the two of them false
            // while the action is still owed.
            m_destroyDue = false;
            m_destroying = send = true;
        }
    }
    if (send) {
        // The caller of destroy() has long returned: a failure here has nobody to
        // tell but the action log.
        (void)sendDestroy();
        std::lock_guard lock(m_callMutex);
        m_destroying = false;
    }
    m_callsDone.notify_all();
}

int Instance::actionsRunning() const
{
    std::lock_guard lock(m_callMutex);
    return m_running;
}

OfxStatus Instance::sendDestroy()
{
    // Not through callAction: an action may have just returned on another thread
    // and its status and error are the instance's until read.
    m_effect->log(kOfxActionDestroyInstance);
    ++m_effect->actionDepth;
    OfxStatus st = m_plugin->call(kOfxActionDestroyInstance, m_effect->handle(), nullptr, nullptr);
    --m_effect->actionDepth;
    // Set after the plug-in returns; during the call it is m_destroying that keeps enter() closed.
    m_destroySent = true;
    return st;
}

bool Instance::destroy()
{
    {
        std::lock_guard lock(m_callMutex);
        // The first caller alone goes on. Later calls return true, whatever the first one's
        // result.
        if (m_destroyed.exchange(true))
            return true;
        if (m_running > 0 && !m_plugin->host().faults().destroyWhileActionsRun) {
            // True here means accepted, not sent. With the fault set this is skipped, so
            // m_destroyDue stays false and leave() does not send a second time.
            m_destroyDue = true;
            return true;
        }
        m_destroying = true;
    }
    // Sent with the mutex released, because it is not recursive: a call back into actionsRunning()
    // from the handler would otherwise deadlock.
    OfxStatus st = sendDestroy();
    {
        std::lock_guard lock(m_callMutex);
        m_destroying = false;
    }
    m_callsDone.notify_all();
    if (statusSucceeded(st))
        return true;
    return fail(std::string(kOfxActionDestroyInstance) + " failed: " + statusName(st));
}

const std::string& Instance::context() const { return m_effect->context(); }
ParamSet& Instance::params() { return m_effect->params(); }
Param* Instance::param(const std::string& name) { return m_effect->params().find(name); }
PropertySet& Instance::props() { return m_effect->props(); }

PropertySet* Instance::clipProps(const std::string& clip)
{
    Clip* c = m_effect->findClip(clip);
    return c ? &c->props() : nullptr;
}
double Instance::time() const { return m_effect->currentTime.load(); }
std::shared_ptr<ImageBuffer> Instance::output() const { return m_output; }
std::vector<HeldImage> Instance::heldImages() const { return m_effect->heldImages(); }
ImageCounts Instance::imageCounts() const { return m_effect->imageCounts(); }
void Instance::requestAbort(bool on) { m_effect->abortRequested = on; }
std::vector<std::string> Instance::actionLog() const { return m_effect->actionLog(); }
void Instance::clearActionLog() { m_effect->clearLog(); }
bool Instance::hasError() const { return !m_error.empty(); }
OfxStatus Instance::lastStatus() const { return m_lastStatus; }

std::string Instance::geterror(bool clear) const
{
    // Clearing resets the text only; lastStatus() keeps its value.
    std::string e = m_error;
    if (clear)
        m_error.clear();
    return e;
}

// Returns false so that callers can store the reason and leave in one statement.
bool Instance::fail(std::string message) const
{
    m_error = std::move(message);
    return false;
}

bool Instance::callAction(const char* action, const std::string& what, OfxPropertySetHandle in,
                          OfxPropertySetHandle out, bool* replyDefault)
{
    OfxStatus st;
    Host& host = m_plugin->host();
    // Remembers where the log stood, so that older messages are not quoted as the reason for this
    // failure.
    size_t before = host.messages().size();
    {
        // The scope ends before the status is stored. If a destroy is due and this is the last
        // call, it goes out there, on this thread, and m_lastStatus still gets this action's
        // status. A refused call leaves m_lastStatus and *replyDefault untouched.
        Operation op(*this);
        if (!op)
            return fail(std::string(action) + (what.empty() ? "" : " " + what) + ": the instance was destroyed");
        m_effect->log(what.empty() ? std::string(action) : std::string(action) + " " + what);
        ++m_effect->actionDepth;
        st = m_plugin->call(action, m_effect->handle(), in, out);
        --m_effect->actionDepth;
    }
    m_lastStatus = st;
    if (replyDefault)
        *replyDefault = st == kOfxStatReplyDefault;
    if (statusSucceeded(st))
        return true;
    std::string message = std::string(action) + (what.empty() ? "" : " " + what) + " failed: " + statusName(st);
    // A plug-in that explains itself through the message suite gets quoted.
    auto msgs = host.messages();
    // Other instances may post from other threads meanwhile, so the effect handle is compared too.
    for (size_t i = before; i < msgs.size(); ++i)
        if (msgs[i].effect == m_effect->handle() &&
            (msgs[i].type == kOfxMessageError || msgs[i].type == kOfxMessageFatal))
            message += " (" + msgs[i].text + ")";
    return fail(message);
}

} // namespace dovedadi::host
