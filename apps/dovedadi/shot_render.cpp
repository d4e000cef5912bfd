// SPDX-License-Identifier: Apache-2.0
// A planned shot's render: the plug-in and its instances, one for each frame at once,
// the worker threads, and the summary.
#include "shot.h"

#include "host/opencl_device.h"
#include "host/thread_pool.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace dovedadi::cli {

// Runs a planned shot from its queue to the summary. The plug-in is opened and one instance per
// job is made and set up on the calling thread; only then do the workers start, each with its own
// instance and all with one Shared. Errors go through fail(), and an empty queue counts as
// success. Notes said before the progress object exists wait in m_earlyNotes until startProgress()
// passes them on. finish() must come after the joins, since it reads Shared and closes the movie
// reader.
bool Shot::render()
{
    if (!m_planned)
        return fail("the shot was not planned");
    if (m_queue.empty())
        return true;
    std::vector<std::unique_ptr<host::Instance>> instances;
    if (!openInstances(&instances))
        return false;
    std::string reason;
    // Captured after set-up, from an instance that already has the loaded preset, settings and
    // keys applied.
    if (!m_opt.presetOut.empty() && !writePresetFile(m_opt.presetOut, capturePreset(*instances.front()), &reason))
        return fail(reason);
    if (m_inMedia == Media::Movie && !m_reader.open(m_opt.in, m_inMovie, &reason))
        return fail(reason);

    bool single = m_queue.size() == 1 && m_inMedia == Media::Still;
    startProgress(single);
    Shared shared;
    std::vector<std::thread> threads;
    // The calling thread is a worker too, so four jobs start three threads, on instances 1 to 3.
    // The index is captured by value because the loop goes on changing it.
    for (unsigned i = 1; i < m_jobCount; ++i)
        threads.emplace_back([&, i] { worker(shared, *instances[i]); });
    worker(shared, *instances[0]);
    // The threads hold references to shared and instances, locals of this function, so they must
    // end before it returns.
    for (auto& t : threads)
        t.join();
    return finish(shared, single);
}

// The plug-in, and an instance for each frame rendered at once, all set up alike.
bool Shot::openInstances(std::vector<std::unique_ptr<host::Instance>>* instances)
{
    if (!openPlugin())
        return false;
    if (m_opt.openCL) {
        // Before any frame: a machine without a device says so once, plainly.
        std::string reason;
        const host::OpenCLDevice* device = m_session.host().openCL(&reason);
        if (!device)
            return fail("--gpu opencl: " + reason);
        m_openCLDevice = device->name();
    }
    for (unsigned i = 0; i < m_jobCount; ++i) {
        auto instance = createInstance();
        // Both calls have already recorded their error through fail(). Only the first instance
        // says its notes, or each would repeat them.
        if (!instance || !setUp(*instance, i == 0))
            return false;
        instances->push_back(std::move(instance));
    }
    return true;
}

// The progress display, the plan line and the notes said before it existed.
void Shot::startProgress(bool single)
{
    {
        std::lock_guard lock(m_noteMutex);
        // Standard error (descriptor 2) decides the display: a bar on a terminal, lines when
        // redirected; quiet overrides both.
        m_progress = std::make_unique<Progress>(m_session.commandName(), m_queue.size(),
                                                m_opt.quiet   ? Progress::Mode::Quiet
                                                : ::isatty(2) ? Progress::Mode::Bar
                                                              : Progress::Mode::Lines,
                                                single);
    }
    if (!single && !m_opt.quiet) {
        std::string plan = std::to_string(m_queue.size()) + " frame" + (m_queue.size() == 1 ? "" : "s") + ", " +
                           describeMedia(m_inMedia) + " " + m_opt.in + " -> " + describeMedia(m_outMedia) + " " +
                           m_opt.out;
        if (m_outMedia == Media::Movie)
            plan += " (" + describeCodec(m_opt.movie) + ", " + m_opt.movie.rate + " fps)";
        if (!shareText().empty())
            plan += " (" + shareText() + ")";
        m_progress->note(plan);
        if (!m_colourPipe.describe().empty())
            m_progress->note("colour: " + m_colourPipe.describe());
    }
    for (const std::string& n : m_earlyNotes)
        m_progress->note(n);
    m_earlyNotes.clear();
}

// After the workers: the run's error, the movie's end, the summary.
bool Shot::finish(const Shared& shared, bool single)
{
    m_reader.close();
    m_progress->finish();
    // A stopped run returns before the writer's finish(), so the worker's error is the one
    // reported.
    if (shared.stop)
        return fail(shared.error);
    std::string reason;
    if (m_outMedia == Media::Movie) {
        if (!m_writer)
            return fail("no frame to write into " + m_opt.out);
        if (!m_writer->finish(&reason))
            return fail(reason);
        if (!m_writer->note().empty())
            m_session.progress(m_writer->note());
    }
    if (!single && !m_opt.quiet)
        m_session.progress(summaryLine(shared));
    return true;
}

bool Shot::openPlugin()
{
    std::string reason;
    return m_session.openPlugin(&reason) || fail(reason);
}

std::unique_ptr<host::Instance> Shot::createInstance()
{
    std::string reason;
    auto instance = m_session.createInstance(&reason);
    if (!instance)
        fail(reason);
    return instance;
}

bool Shot::setUp(host::Instance& instance, bool first)
{
    // Edits happen with the host's time at the first frame, as in a host's viewer.
    if (!instance.setTime(m_queue.front().time))
        return fail(instance.geterror());
    std::string reason;
    // The preset goes first, then the settings, then the keys, so a setting can change what the
    // preset loaded.
    if (!m_opt.presetIn.empty() && !applyPreset(instance, m_preset, &reason))
        return fail("preset " + m_opt.presetIn + ": " + reason);
    std::vector<std::string> notes;
    if (!m_session.applySettings(instance, m_opt.sets, &notes, &reason))
        return fail(reason);
    for (const KeySpec& k : m_opt.keys)
        if (!applyKeys(instance, k, &reason))
            return fail(reason);
    if (first) {
        for (const std::string& n : notes)
            noteOnce(n);
        viewWarnings(instance);
    }
    return true;
}

// Settings that make every frame something other than the look: said once.
void Shot::viewWarnings(host::Instance& instance)
{
    host::Param* view = instance.param("viewMode");
    if (!view || view->kind() != host::ParamKind::Choice)
        return;
    // A keyed view can change during the shot, so it is checked at each key and at the instance's
    // current time, which also covers a view without keys. Keys at 0 and 10 with the time at 0
    // give checks at 0, 10 and 0. The first view that warns ends the search, so at most one
    // warning comes out.
    std::vector<double> times = view->keyTimes();
    times.push_back(instance.time());
    for (double t : times) {
        std::string shown = view->format(view->valueAt(t));
        if (shown == "Split") {
            noteOnce("warning: Split view is on: half of each frame is ungraded (--set viewMode=Result)");
            return;
        }
        if (shown != "Result" && !shown.empty()) {
            noteOnce("warning: the view is \"" + shown + "\", not \"Result\": each frame shows it over the look "
                     "(--set viewMode=Result)");
            return;
        }
    }
}

std::string Shot::summaryLine(const Shared& s) const
{
    double seconds = m_progress->seconds();
    size_t skipped = m_progress->framesSkipped();
    // Skipped frames are taken out of the done count: 48 done with 3 skipped leave 45 rendered,
    // which over 9 seconds is 5.0 fps.
    size_t rendered = m_progress->framesDone() - skipped;
    char b[256];
    std::snprintf(b, sizeof b, "done: %zu frame%s in %s (%.2f s), %.1f fps, %.2f megapixels/s", rendered,
                  rendered == 1 ? "" : "s", Progress::clock(seconds).c_str(), seconds,
                  seconds > 0 ? double(rendered) / seconds : 0.0,
                  seconds > 0 ? double(s.pixels) / 1e6 / seconds : 0.0);
    std::string line = b;
    if (skipped)
        line += ", " + std::to_string(skipped) + " missing skipped";
    return line + "; " + renderPathLabel();
}

std::string Shot::renderPathLabel() const
{
    if (m_opt.openCL)
        return "OpenCL on " + m_openCLDevice + (m_jobCount > 1 ? ", " + std::to_string(m_jobCount) +
                                                                  " frames at once" : "");
    // The count is the shared pool's, not each job's: 8 threads and 2 jobs give "CPU, 8 threads, 2
    // frames at once".
    unsigned threads = host::ThreadPool::shared().threadCount();
    std::string s = "CPU, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
    if (m_jobCount > 1)
        s += ", " + std::to_string(m_jobCount) + " frames at once";
    return s;
}

} // namespace dovedadi::cli
