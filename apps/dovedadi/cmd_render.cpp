// SPDX-License-Identifier: Apache-2.0
// dovedadi render IN OUT: a still, an image sequence or a movie through the plug-in
// into a still, a sequence or a movie. Each frame renders at its frame number as
// the time, so grain and keys move as they do in a host. The command maps its options
// to a Shot (shot.h), which plans and renders.
#include "command.h"
#include "interrupt.h"
#include "shot.h"
#include "text.h"

#include <cstdint>

namespace dovedadi::cli {

namespace {

// Turns the command line into a ShotOptions and hands it to a Shot. The constructor registers one
// handler per option, each of which checks what it can on its own and stores the result in m_shot.
// execute() then builds the Shot, which calls back through Session for the plug-in, its instances
// and progress lines. Checks that need several options together, or a loaded colour config, have
// to wait until after parsing.
class RenderCommand : public Command {
public:
    // The handlers keep this and pointers into m_shot, so the command must stay at its address
    // once constructed. A handler reports trouble by returning false; fail() stores the message
    // and supplies that false, which is why many handlers end in "parse(...) || fail(...)".
    RenderCommand()
    {
        addPositional("IN", "input: an image (EXR, TIFF, PNG, DPX...), a sequence shot.%04d.exr or shot.####.exr, "
                            "or a movie (.mov, .mp4, .mkv)",
                      &m_shot.in);
        addPositional("OUT", "output: an image, a sequence (same frame numbers as IN) or a movie", &m_shot.out);
        addOption(
            "--set", "NAME=VALUE",
            "set a parameter (choice: index or option text; boolean: on/off), in order; stock=K brings the "
            "stock's preset (lens, look, grade, film values) as a host's panel does, so set those after it",
            [this](const std::string& v) {
                // The text is kept unparsed and in command-line order. Order matters because
                // stock=K overwrites values that were set before it.
                m_shot.sets.push_back(v);
                return true;
            },
            true);
        addOption(
            "--key", "NAME=V@T,...", "keys on a double parameter at frame times, e.g. defocus=0@1001,1.2@1048",
            [this](const std::string& v) {
                // Parsing into a local means a malformed spec adds nothing to the list. The
                // example defocus=0@1001,1.2@1048 becomes one KeySpec holding both keys, and a
                // further --key appends another.
                KeySpec k;
                std::string reason;
                if (!parseKeySpec(v, &k, &reason))
                    return fail(reason);
                m_shot.keys.push_back(std::move(k));
                return true;
            },
            true);
        // Only the file name is stored here, so the preset can be applied before --set and --key
        // wherever it stands on the command line.
        addOption("--preset", "FILE", "load a preset first (JSON by script name); --set and --key come after it",
                  [this](const std::string& v) { return setText(&m_shot.presetIn, "--preset", v); });
        addOption("--save-preset", "FILE", "save every parameter (values and keys) as a preset before rendering",
                  [this](const std::string& v) { return setText(&m_shot.presetOut, "--save-preset", v); });
        addOption("--frames", "RANGE", "frames to render: 1001-1100, 1001, 1-99x2, 1,5,9 (default: every frame found)",
                  [this](const std::string& v) {
                      std::string reason;
                      // Records that the option was used, so that a range the user asked for can
                      // be told apart from the default of every frame found.
                      m_shot.framesGiven = true;
                      return parseFrameRange(v, &m_shot.frames, &reason) || fail(reason);
                  });
        addOption("--on-missing", "stop|skip", "a missing input frame stops the run (default) or is skipped",
                  [this](const std::string& v) {
                      if (v != "stop" && v != "skip")
                          return fail("--on-missing takes stop or skip, got '" + v + "'");
                      // Only the two words pass the test above, so one comparison settles both:
                      // skip gives true and stop gives false.
                      m_shot.skipMissing = v == "skip";
                      return true;
                  });
        // Only the fixed limit of 16 is checked here. The frame size is not known while options
        // are parsed, so the reductions named in the help text cannot happen in this handler.
        addOption("--jobs", "N",
                  "frames rendered at once, 1 to 16 (default 2; 1 above 16 megapixels; fewer where the memory "
                  "budget says so)",
                  [this](const std::string& v) { return parseCount("--jobs", v, &m_shot.jobs, 16); });
        addOption("--time", "T", "render time of a single image (default 0); frames render at their numbers",
                  [this](const std::string& v) {
                      // An explicit --time 0 has the same value as the default, so this flag is
                      // what tells them apart.
                      m_shot.timeGiven = true;
                      return parseNumber("--time", v, &m_shot.time);
                  });
        addFlag("--draft", "ask for a draft-quality render", &m_shot.draft);
        addOption("--window", "X1,Y1,X2,Y2",
                  "render window in pixels, y up from the bottom row (default: all; cut to the image)",
                  [this](const std::string& v) { return parseWindow(v); });
        addOption("--gpu", "API", "render on the GPU: opencl (the first OpenCL device)",
                  [this](const std::string& v) {
                      // An unknown API is an error and not a quiet fall back to the CPU. With one
                      // accepted word, a bool is enough to hold the choice.
                      if (v != "opencl")
                          return fail("--gpu takes opencl, got '" + v + "'");
                      m_shot.openCL = true;
                      return true;
                  });
        // The colour options are stored as plain text. Whether a space exists depends on the
        // config, which --ocio may name later on the line, so the names are resolved in
        // ColourPipeline::init.
        addOption("--from", "SPACE",
                  "input colour space, converted to the effect's Rec.709 gamma 2.4 (\"Gamma2.4\"): linear, sRGB, "
                  "Rec709, GammaX.Y or a space of --ocio; a scene-linear input gets the highlight roll-off",
                  [this](const std::string& v) { return setText(&m_shot.colour.from, "--from", v); });
        addOption("--to", "SPACE", "output colour space, converted from Gamma2.4 (the roll-off undone for linear)",
                  [this](const std::string& v) { return setText(&m_shot.colour.to, "--to", v); });
        addOption("--ocio", "CONFIG", "an OpenColorIO config for --from and --to (default: $OCIO, else built-ins)",
                  [this](const std::string& v) { return setText(&m_shot.colour.ocioConfig, "--ocio", v); });
        addOption("--ocio-linear", "SPACE",
                  "the config's linear space with Rec.709 primaries (default: its scene_linear role)",
                  [this](const std::string& v) { return setText(&m_shot.colour.linearSpace, "--ocio-linear", v); });
        // Only an empty value is refused here. ColourPipeline::init checks for auto, off or a knee
        // from 0.1 to 0.99, and does so even when no conversion is asked for.
        addOption("--rolloff", "auto|off|K",
                  "highlight roll-off before the 2.4 encode: y = x up to the knee K (default 0.8), then "
                  "K + (1-K)(1 - exp(-(x-K)/(1-K))), approaching 1; auto: for scene-linear spaces only",
                  [this](const std::string& v) { return setText(&m_shot.colour.rolloff, "--rolloff", v); });
        addOption("--codec", "NAME", "movie codec: prores (.mov default), h264 (.mp4/.mkv default), h265, ffv1",
                  [this](const std::string& v) {
                      // The default codec depends on the output's extension, so the flag is needed
                      // to know that the user chose one.
                      m_shot.movie.codecGiven = true;
                      return codecFromName(v, &m_shot.movie.codec) ||
                             fail("--codec takes prores, h264, h265 or ffv1, got '" + v + "'");
                  });
        // Kept as text because its meaning depends on the codec: a profile name for ProRes, a rate
        // factor for H.264 and H.265. The --codec option may come after this one, so the value
        // cannot be interpreted yet. The same goes for --crf below.
        addOption("--quality", "Q", "ProRes profile: proxy, lt, standard, hq (default), 4444, 4444xq; "
                                    "for h264/h265 the same as --crf",
                  [this](const std::string& v) { return setText(&m_shot.quality, "--quality", v); });
        addOption("--crf", "N", "H.264 / H.265 constant rate factor, 0 (lossless) to 51 (default 16 / 18)",
                  [this](const std::string& v) { return setText(&m_shot.crfText, "--crf", v); });
        addOption("--depth", "D", "output samples: 8, 10, 12, 16 (integer), half or float (default: the input's, "
                                  "or the nearest the output format holds)",
                  [this](const std::string& v) {
                      // This flag is shared with --compression: either option marks the output
                      // format as chosen by the user and not simply taken from the input.
                      m_shot.outputGiven = true;
                      return parseSampleDepth(v, &m_shot.output.depth) ||
                             fail("--depth takes 8, 10, 12, 16, half or float, got '" + v + "'");
                  });
        addOption("--compression", "NAME",
                  "output compression: zip, piz, dwaa:45... for OpenEXR, lzw, zip for TIFF, zip:LEVEL for PNG "
                  "(default: the input's when the format is the same)",
                  [this](const std::string& v) {
                      m_shot.outputGiven = true;
                      return setText(&m_shot.output.compression, "--compression", v);
                  });
        addFlag("--alpha", "write an alpha channel for an input without one (1 where the effect keeps it)",
                &m_shot.output.alpha);
        // Stays text because it may be a part's name or its number, which only the opened file can
        // settle.
        addOption("--part", "NAME|N", "the part of a multi-part OpenEXR (its name or number from 0) to render",
                  [this](const std::string& v) { return setText(&m_shot.read.part, "--part", v); });
        addOption("--chunk", "I/N", "render the I-th of N equal parts of the frames (a farm task; see docs/FARM.md)",
                  [this](const std::string& v) {
                      // The handler checks the form I/N alone. Which frames a chunk such as 3/8
                      // covers depends on the full frame list, which does not exist yet.
                      std::string reason;
                      m_shot.chunkGiven = true;
                      return parseChunk(v, &m_shot.chunk, &reason) || fail(reason);
                  });
        addFlag("--skip-existing", "leave frames whose output file exists alone (finished by an earlier run)",
                &m_shot.skipExisting);
        addFlag("--quiet", "no plan, progress or summary; warnings and errors only", &m_shot.quiet);
        addOption("--fps", "RATE", "frame rate of a movie made from images: 24, 25, 23.976, 30000/1001 "
                                   "(default: the first frame's FramesPerSecond, else 24)",
                  [this](const std::string& v) {
                      // The parser also hands back the rate as a double, which is dropped here.
                      // What the movie keeps is movie.rate, and fpsGiven lets an explicit rate win
                      // over the first frame's FramesPerSecond.
                      double fps = 0;
                      m_shot.fpsGiven = true;
                      return parseFrameRate(v, &m_shot.movie.rate, &fps) ||
                             fail("--fps needs a rate from 1 to 1000 (24, 23.976, 30000/1001), got '" + v + "'");
                  });
        addMemoryOption();
    }

    const char* name() const override { return "render"; }
    const char* summary() const override { return "render images, sequences or movies through the plug-in"; }

    std::string notes() const override
    {
        // The raw string keeps its line breaks and indents as typed. The sample values follow from
        // the code in colour.cpp: at K = 0.8 an input of 1.0 gives 0.8 + 0.2 (1 - exp(-1)) =
        // 0.926, and the upper limit is 0.8 + 8 * 0.2 = 2.4. Change the default knee or
        // kRolloffSpan and this text has to change too.
        return R"(Frames render with their frame number as the time, so grain and keys move as in a
host. Movies go through ffmpeg; their frames are numbered from 1 and their sound is
copied. Several frames render at once when that is faster; names and order stay.

Files keep their form: channels (R, G, B and A by name; others such as Z pass
through where the output format holds them), bit depth and kind, the compression
of the same format, metadata, and OpenEXR data and display windows (the effect
renders the data window). A multi-part OpenEXR renders its first part unless
--part names another. Without --from an OpenEXR is taken as display values.

On a farm, each task renders --chunk I/N of the shot with --skip-existing; the
chunks' frames equal a single run's, bit for bit (docs/FARM.md).

Colour: the effect takes Rec.709 display values with a pure 2.4 power (BT.1886 with
black at 0), which OpenImageIO calls "Gamma2.4" (its "Rec709" is the 0.45 camera
curve). --from converts SPACE to linear with OpenImageIO; for a scene-linear SPACE the
highlights then roll off above the knee K (default 0.8),
    y = x                                          for x <= K
    y = K + (1 - K) (1 - exp(-(x - K) / (1 - K)))  above (1.0 -> 0.926, 2.0 -> 0.9995)
and v = y^(1/2.4) goes to the effect. --to undoes the 2.4 power and, for a linear
SPACE, the roll-off (values come back up to K + 8 (1 - K), 2.4 at the default knee).

Examples:
  dovedadi render plate.%04d.exr graded.%04d.exr --frames 1001-1100 --from linear --to linear
  dovedadi render camera.mov graded.mov --preset look.json --key defocus=0@1,1.2@48
  dovedadi render plate.%04d.exr review.mp4 --from linear --fps 24 --crf 18
  dovedadi render scan.%04d.dpx graded.%04d.dpx --depth 10 --chunk 3/8 --skip-existing
  dovedadi render beauty.exr graded.exr --part beauty --compression dwaa:45
)";
    }

protected:
    bool execute() override
    {
        // The handlers go in before the plug-in is opened or any frame starts, so the whole run is
        // covered.
        installInterruptHandlers(name());
        // The session is declared before the shot because the shot works through it; locals are
        // destroyed in reverse order, so the session is still there while the shot is torn down.
        Session session(*this);
        Shot shot(m_shot, session);
        // The shot keeps its own error text, and fail() copies it to the command, where errors are
        // reported from.
        return shot.run() || fail(shot.geterror());
    }

private:
    // The shot reaches the plug-in and says its lines through the command.
    class Session final : public ShotSession {
    public:
        // Being nested, Session may call members of RenderCommand that are not public. It also
        // translates between two error styles: the command returns false and keeps its message,
        // while ShotSession wants the message written to *reason.
        explicit Session(RenderCommand& command) : m_command(command) {}
        std::string commandName() const override { return m_command.name(); }
        // The call must go through m_command, since the bare name would be this override calling
        // itself. *reason is written on failure only.
        bool openPlugin(std::string* reason) override
        {
            if (m_command.openPlugin())
                return true;
            *reason = m_command.geterror();
            return false;
        }
        host::Host& host() override { return m_command.host(); }
        // A null result means failure, with the cause in *reason. Otherwise ownership of the
        // instance passes to the caller.
        std::unique_ptr<host::Instance> createInstance(std::string* reason) override
        {
            auto instance = m_command.createInstance();
            if (!instance)
                *reason = m_command.geterror();
            return instance;
        }
        // The notes come back through the caller's vector whether or not the call succeeds; only
        // the error message needs moving over.
        bool applySettings(host::Instance& instance, const std::vector<std::string>& settings,
                           std::vector<std::string>* notes, std::string* reason) override
        {
            if (m_command.applySettings(instance, settings, notes))
                return true;
            *reason = m_command.geterror();
            return false;
        }
        void progress(const std::string& line) override { m_command.progress(line); }
        void removeLitter(const std::string& folder) override { m_command.removeLitter(folder); }

    private:
        // A plain reference: the command must outlive the session, which holds because execute()
        // creates the session on its own stack from *this.
        RenderCommand& m_command;
    };

    // Shared by the options that are stored as text. Refusing an empty value matters because an
    // empty string in these fields can mean "not given": ColourPipeline, for one, reads an empty
    // from or to as no conversion. On failure the target keeps its old value.
    bool setText(std::string* target, const std::string& flag, const std::string& v)
    {
        if (v.empty())
            return fail(flag + " needs a value");
        *target = v;
        return true;
    }

    // Reads exactly four signed whole numbers. For "0,0,1920,1080" the variable at takes the
    // values 0, 2, 4 and 9, and the commas are found at 1, 3 and 8.
    bool parseWindow(const std::string& v)
    {
        int r[4];
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            // The fourth field runs to the end of the text without looking for a comma. A fifth
            // number therefore stays inside it: "1,2,3,4,5" leaves "4,5", which the digit test
            // rejects.
            size_t comma = i < 3 ? v.find(',', at) : v.size();
            if (comma == std::string::npos)
                return fail("--window needs X1,Y1,X2,Y2, got '" + v + "'");
            std::string part = v.substr(at, comma - at);
            // One leading sign is dropped for the digit test only; "-5" passes, while "--5" still
            // has a minus left and fails. Checking the form first means a number that is merely
            // too large gets the range message below and not the syntax one.
            std::string digits = part.substr(!part.empty() && (part[0] == '-' || part[0] == '+') ? 1 : 0);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return fail("--window needs X1,Y1,X2,Y2, got '" + v + "'");
            long long n = 0;
            // The part is known to be a well-formed number by now, so a parse failure counts as
            // out of range as well. 99999999999 is all digits but exceeds 2147483647, so it stops
            // here before the narrowing cast.
            if (!parseWholeNumber(part, &n) || n < INT32_MIN || n > INT32_MAX)
                return fail("--window " + v + ": " + part + " is out of range (pixel coordinates run from " +
                            std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) + ")");
            r[i] = int(n);
            // Steps over the comma. After the last field this points past the end, but the loop is
            // finished and at is not used again.
            at = comma + 1;
        }
        m_shot.window = OfxRectI{r[0], r[1], r[2], r[3]};
        // Only an empty window is refused, for example one whose X1 equals X2. Negative
        // coordinates and ones beyond the picture are accepted here, because the image size is not
        // known yet.
        if (host::rectEmpty(*m_shot.window))
            return fail("--window " + v + " is empty");
        return true;
    }

    // Filled by the option handlers during parsing and read by the Shot that execute() creates.
    ShotOptions m_shot;
};

} // namespace

std::unique_ptr<Command> makeRenderCommand() { return std::make_unique<RenderCommand>(); }

} // namespace dovedadi::cli
