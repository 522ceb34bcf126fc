/*
 * Fills NV12 buffers with the picture a simulated camera sees, one per frame number. A constructor
 * does the costly work up front, either loading folder pictures or generating noisy luma planes
 * and one chroma plane, and render then copies one of these and draws over the copy. Two files
 * named by environment variables are looked up during rendering, so a running scene can change
 * without being rebuilt. Although render is const, it updates the remembered cover state and the
 * lazily built field noise, both mutable and without a lock, so one scene must not be rendered
 * from two threads at once.
 */
#include "platform/media/sensorscene.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(sensorWarnings, "level_1")
}

namespace platform {
namespace {

constexpr int kNoisePlanes = 8;     // noise repeats only after this many frames
constexpr int kMaxPictures = 100;   // folder pictures kept in memory at most
constexpr int kBlockSize = 96;      // the moving block
// The two bit levels must stay on either side of the 128 threshold in readFrameNumber, or numbers
// written into a row no longer read back.
constexpr uint8_t kBitLow = 16;
constexpr uint8_t kBitHigh = 235;
constexpr int kCoveredGrey = 28;    // a covered lens
constexpr int kDarkGrey = 10;       // the light out
constexpr size_t kMaxCoverText = 64;  // the cover file's word; more is not a word

// Small fast generator: the scene needs variety, not quality.
struct XorShift {
    // Must start non-zero: shifts and xors of zero give zero, so the generator would return 0 for
    // ever.
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};

uint8_t clampByte(int v)
{
    return uint8_t(std::min(255, std::max(0, v)));
}

}  // namespace

SensorScene::SensorScene(int width, int height) : m_width(width), m_height(height)
{
    // The two paths are read once, here; whether the files exist is checked later, while
    // rendering.
    m_partFile = qgetenv("ORVALE_SENSOR_PART").toStdString();
    m_coverFile = qgetenv("ORVALE_SENSOR_COVER").toStdString();
    const QByteArray folder = qgetenv("ORVALE_SENSOR_IMAGES");
    if (!folder.isEmpty() && loadFolder(folder.constData()))
        return;
    generate();
}

// Leaves the part and cover paths empty, so render finds neither a part nor a cover, whatever the
// environment holds.
SensorScene::SensorScene(int width, int height, Generated) : m_width(width), m_height(height)
{
    generate();
}

SensorScene SensorScene::generated(int width, int height)
{
    return SensorScene(width, height, Generated{});
}

// Converts the folder's pictures to NV12 at frame size. False means m_pictures is still empty,
// which is what makes render use the generated planes.
bool SensorScene::loadFolder(const char* folder)
{
    const QDir dir(QString::fromLocal8Bit(folder));
    if (!dir.exists()) {
        qCWarning(sensorWarnings) << "[SENSOR] picture folder" << dir.path() << "does not exist; showing the generated scene";
        return false;
    }
    const QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
        // Counts accepted pictures, not files: skipped files do not use up the limit, and exactly
        // 100 pictures with no file after them give no warning.
        if (int(m_pictures.size()) == kMaxPictures) {
            qCWarning(sensorWarnings) << "[SENSOR] only the first" << kMaxPictures << "pictures of" << dir.path() << "are shown";
            break;
        }
        const cv::Mat bgr = cv::imread(dir.filePath(name).toStdString(), cv::IMREAD_COLOR);
        if (bgr.empty()) {
            qCWarning(sensorWarnings) << "[SENSOR] skipped" << name << "in" << dir.path() << ": not a picture";
            continue;
        }
        cv::Mat scaled;
        // Width and height are scaled independently, so a picture of another shape is stretched
        // rather than cropped.
        cv::resize(bgr, scaled, cv::Size(m_width, m_height), 0, 0, cv::INTER_AREA);
        cv::Mat i420;
        // I420 holds the whole U plane and then the whole V plane after the luma, and the
        // conversion needs even dimensions. At 640 by 480, U starts at byte 307200 and V at
        // 384000.
        cv::cvtColor(scaled, i420, cv::COLOR_BGR2YUV_I420);
        std::vector<uint8_t> nv12(static_cast<size_t>(frameBytes()));
        const size_t lumaBytes = size_t(m_width) * size_t(m_height);
        const size_t quarter = lumaBytes / 4;
        std::memcpy(nv12.data(), i420.data, lumaBytes);
        const uint8_t* u = i420.data + lumaBytes;
        const uint8_t* v = u + quarter;
        uint8_t* uv = nv12.data() + lumaBytes;
        // NV12 wants the same samples as interleaved pairs, U first.
        for (size_t i = 0; i < quarter; ++i) {
            uv[2 * i] = u[i];
            uv[2 * i + 1] = v[i];
        }
        m_pictures.push_back(std::move(nv12));
    }
    if (m_pictures.empty()) {
        qCWarning(sensorWarnings) << "[SENSOR] no readable picture in" << dir.path() << "; showing the generated scene";
        return false;
    }
    return true;
}

namespace {

// The mould plate of the generated scene and the radius of its cavities.
cv::Rect plateOf(int w, int h)
{
    // At 640 by 480 the plate is 480 by 320 with its corner at (80, 80).
    return cv::Rect(w / 8, h / 6, w * 3 / 4, h * 2 / 3);
}

int cavityRadius(int w, int h)
{
    // The shorter side decides, so cavities stay round and in proportion: 480 / 12 = 40. The floor
    // of 2 keeps them drawable in tiny frames.
    return std::max(2, std::min(w, h) / 12);
}

}  // namespace

SensorScene::Part SensorScene::part() const
{
    const cv::Rect plate = plateOf(m_width, m_height);
    const int r = cavityRadius(m_width, m_height);
    // The 3/8 is the centre of cavity i = 1 in generate(), (2 * 1 + 1) / 8, so the two must change
    // together. At 640 by 480 this gives centre (260, 240) and half-axes 24 and 16, inside the
    // cavity's radius of 40.
    return Part{plate.x + plate.width * 3 / 8, plate.y + plate.height / 2, std::max(1, r * 3 / 5),
                std::max(1, r * 2 / 5)};
}

void SensorScene::generate()
{
    const int w = m_width;
    const int h = m_height;
    // A still picture: a lit background with a soft gradient, a darker mould
    // plate, bright round cavities and a frame around them.
    cv::Mat base(h, w, CV_8UC1);
    // The gradient stays below 90 + 60 + 30 = 180, so the cast to a byte loses nothing.
    for (int y = 0; y < h; ++y) {
        uint8_t* row = base.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x)
            row[x] = uint8_t(90 + (60 * x) / w + (30 * y) / h);
    }
    const cv::Rect plate = plateOf(w, h);
    cv::rectangle(base, plate, cv::Scalar(70), cv::FILLED);
    cv::rectangle(base, plate, cv::Scalar(200), std::max(2, w / 400));
    const int r = cavityRadius(w, h);
    for (int i = 0; i < 4; ++i) {
        // Centres lie at 1/8, 3/8, 5/8 and 7/8 of the plate's width, which spaces the four
        // cavities evenly.
        const cv::Point c(plate.x + plate.width * (2 * i + 1) / 8, plate.y + plate.height / 2);
        cv::circle(base, c, r, cv::Scalar(180), cv::FILLED);
        cv::circle(base, c, r / 2, cv::Scalar(120), cv::FILLED);
    }

    const size_t lumaBytes = size_t(w) * size_t(h);
    // A fixed seed makes the noise the same in every run, so a frame number gives a repeatable
    // picture.
    XorShift rng{0x9e3779b97f4a7c15ull};
    m_noisyLuma.assign(kNoisePlanes, std::vector<uint8_t>(lumaBytes));
    for (auto& plane : m_noisyLuma) {
        for (size_t i = 0; i < lumaBytes; ++i) {
            const uint32_t n = rng.next();
            // Sum of two small uniform values: -7..+7, most often near 0.
            const int noise = int(n & 7u) + int((n >> 3) & 7u) - 7;
            // The flat index relies on the rows of base lying without gaps, which holds for a Mat
            // that allocated its own memory.
            plane[i] = clampByte(base.data[i] + noise);
        }
    }
    // Chroma: a faint tint, the plate slightly cooler.
    m_chroma.assign(lumaBytes / 2, 128);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // Each chroma pair covers two by two pixels; its top-left pixel decides whether it
            // counts as plate.
            const bool onPlate = plate.contains(cv::Point(2 * x, 2 * y));
            uint8_t* uv = m_chroma.data() + size_t(y) * size_t(w) + size_t(2 * x);
            uv[0] = onPlate ? 134 : 126;
            uv[1] = onPlate ? 122 : 130;
        }
    }
}

void SensorScene::render(uint32_t number, uint8_t* nv12) const
{
    const Cover cover = currentCover();
    if (cover == Cover::Covered || cover == Cover::Dark) {
        // The empty kept area makes the field cover the whole picture, so the scene need not be
        // copied first.
        drawField(nv12, cover == Cover::Covered ? kCoveredGrey : kDarkGrey, number, Area{0, 0, 0, 0});
    } else {
        const size_t lumaBytes = size_t(m_width) * size_t(m_height);
        if (!m_pictures.empty()) {
            std::memcpy(nv12, m_pictures[number % m_pictures.size()].data(), size_t(frameBytes()));
        } else {
            std::memcpy(nv12, m_noisyLuma[number % m_noisyLuma.size()].data(), lumaBytes);
            std::memcpy(nv12 + lumaBytes, m_chroma.data(), m_chroma.size());

            // A bright block crossing the picture, one full pass every 10 s at 20 fps.
            const int block = std::min({kBlockSize, m_width / 4, m_height / 4});
            if (block > 0) {
                const int span = m_width - block;
                // Widened to 64 bits because number * 8 would wrap in 32 bits and make the block
                // jump.
                const int x0 = span > 0 ? int((uint64_t(number) * 8) % uint64_t(span)) : 0;
                const int y0 = m_height / 12;
                for (int y = y0; y < y0 + block && y < m_height - 1; ++y)
                    std::memset(nv12 + size_t(y) * size_t(m_width) + size_t(x0), 225, size_t(block));
            }
        }
        // Drawn before the corner's field, so that the field hides the part wherever the scene is
        // not lit.
        drawPartIfLeft(nv12);
        if (cover == Cover::Corner)
            drawField(nv12, kCoveredGrey, number, litCorner());
        // The pictures of a folder are shown as they are.
        if (!m_pictures.empty() && cover == Cover::None)
            return;
    }
    // Narrower rows would give bit blocks of zero width. The rows are written last so that nothing
    // drawn earlier overlays the number.
    if (m_width >= 32) {
        writeFrameNumber(nv12, m_width, number);
        writeFrameNumber(nv12 + size_t(m_height - 1) * size_t(m_width), m_width, number);
    }
}

SensorScene::Area SensorScene::litCorner() const
{
    // The top-left corner: above the plate's cavities, left of the
    // location region the standard teaching puts on the fourth cavity.
    return Area{0, 0, (m_width * 3 / 8) & ~1, (m_height / 4) & ~1};
}

// Costs one stat per frame while the file is unchanged; the content is read and parsed only when
// inode, size or modification time differ from those remembered.
SensorScene::Cover SensorScene::currentCover() const
{
    CoverSeen& seen = m_coverSeen;
    struct stat st {};
    if (m_coverFile.empty() || ::stat(m_coverFile.c_str(), &st) != 0) {
        if (seen.exists) {
            qCInfo(sensorWarnings).noquote()
                << QStringLiteral("[SENSOR] the cover file %1 is gone: the sensor shows its scene")
                       .arg(QString::fromLocal8Bit(m_coverFile.c_str()));
        }
        // Forgetting everything makes a file that comes back be read and logged as new, even with
        // the same word.
        seen = CoverSeen{};
        return Cover::None;
    }
    const int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (seen.exists && seen.inode == uint64_t(st.st_ino) && seen.size == int64_t(st.st_size)
        && seen.mtimeNs == mtimeNs)
        return seen.cover;

    std::string text;
    // A file that cannot be opened leaves the text empty, which matches no word, so the scene is
    // shown.
    if (FILE* f = std::fopen(m_coverFile.c_str(), "rb")) {
        char buffer[kMaxCoverText + 1];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        text.assign(buffer, n);
    }
    // Surrounding white space and letter case do not matter: "Dark" with a line end still matches.
    const QByteArray word = QByteArray::fromStdString(text).trimmed().toLower();
    Cover cover = Cover::None;
    const char* shown = "its scene";
    if (word == "covered") {
        cover = Cover::Covered;
        shown = "a covered lens";
    } else if (word == "corner") {
        cover = Cover::Corner;
        shown = "its scene lit only in the top-left corner";
    } else if (word == "dark") {
        cover = Cover::Dark;
        shown = "the light out";
    }
    // Compares the text, not the stamp, so rewriting the file with the same content logs nothing.
    if (!seen.exists || text != seen.text) {
        const QString file = QString::fromLocal8Bit(m_coverFile.c_str());
        if (cover == Cover::None) {
            qCWarning(sensorWarnings).noquote()
                << QStringLiteral("[SENSOR] the cover file %1 says %2 which is none of \"covered\", \"corner\", "
                                  "\"dark\": the sensor shows its scene")
                       .arg(file, QString::fromUtf8(word));
        } else {
            qCInfo(sensorWarnings).noquote()
                << QStringLiteral("[SENSOR] the cover file %1 says %2: the sensor shows %3")
                       .arg(file, QString::fromUtf8(word), QString::fromUtf8(shown));
        }
    }
    seen.exists = true;
    // These values come from the stat made before the read, so a write that lands in between shows
    // up as a change at the next frame.
    seen.inode = uint64_t(st.st_ino);
    seen.size = int64_t(st.st_size);
    seen.mtimeNs = mtimeNs;
    seen.text = std::move(text);
    seen.cover = cover;
    return cover;
}

void SensorScene::drawField(uint8_t* nv12, int level, uint32_t number, const Area& kept) const
{
    const int w = m_width;
    const int h = m_height;
    const size_t lumaBytes = size_t(w) * size_t(h);
    // Built on first use, so scenes that are never covered do not pay for the extra planes.
    if (m_fieldNoise.empty()) {
        // The sensor's noise as offsets 0..14 around 7, most often near 7.
        XorShift rng{0x2545f4914f6cdd1dull};
        m_fieldNoise.assign(kNoisePlanes, std::vector<uint8_t>(lumaBytes));
        for (auto& plane : m_fieldNoise) {
            for (size_t i = 0; i < lumaBytes; ++i) {
                const uint32_t n = rng.next();
                plane[i] = uint8_t((n & 7u) + ((n >> 3) & 7u));
            }
        }
    }
    const uint8_t* noise = m_fieldNoise[number % m_fieldNoise.size()].data();
    // Lowered by the noise's middle value, so the average stays at the level: 28 gives 21 to 35,
    // and 10 gives 3 to 17.
    const int base = std::max(0, level - 7);
    // Clamping to the frame, with keptTo never below keptFrom, keeps the spans inside the row for
    // a kept area that reaches beyond it.
    const int keptFrom = std::max(0, std::min(w, kept.x));
    const int keptTo = std::max(keptFrom, std::min(w, kept.x + kept.width));
    // The columns [from, to) of luma row y that the field covers: all of
    // them but the kept ones.
    const auto fieldSpans = [&](int y, const std::function<void(int, int)>& span) {
        if (y < kept.y || y >= kept.y + kept.height || keptTo == keptFrom) {
            span(0, w);
            return;
        }
        if (keptFrom > 0)
            span(0, keptFrom);
        if (keptTo < w)
            span(keptTo, w);
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = nv12 + size_t(y) * size_t(w);
        const uint8_t* n = noise + size_t(y) * size_t(w);
        fieldSpans(y, [&](int from, int to) {
            for (int x = from; x < to; ++x)
                row[x] = uint8_t(std::min(255, base + n[x]));
        });
    }
    // A grey field has no colour (one chroma pair per two by two pixels).
    uint8_t* chroma = nv12 + lumaBytes;
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* row = chroma + size_t(y) * size_t(w);
        // Chroma row y belongs to luma rows 2y and 2y + 1, and a chroma row is also w bytes long,
        // so luma columns serve as byte offsets once aligned to pairs.
        fieldSpans(2 * y, [&](int from, int to) {
            // Widens the span outward to whole U and V pairs; otherwise an odd edge would grey
            // only half of a pair.
            from &= ~1;
            to = std::min(w, (to + 1) & ~1);
            std::memset(row + from, 128, size_t(to - from));
        });
    }
}

void SensorScene::drawPartIfLeft(uint8_t* nv12) const
{
    if (m_partFile.empty() || ::access(m_partFile.c_str(), F_OK) != 0)
        return;
    // Wraps the caller's buffer without copying, so the ellipse lands directly in the frame. Only
    // luma is touched; the chroma beneath keeps its tint.
    cv::Mat luma(m_height, m_width, CV_8UC1, nv12);
    const Part p = part();
    cv::ellipse(luma, cv::Point(p.x, p.y), cv::Size(p.halfWidth, p.halfHeight), 20.0, 0.0, 360.0, cv::Scalar(40),
                cv::FILLED);
}

void SensorScene::writeFrameNumber(uint8_t* row, int width, uint32_t number)
{
    // At width 640 each bit takes 20 pixels, so number 5 is bright at columns 580 to 599 and 620
    // to 639. Columns left over when the width is not a multiple of 32 keep their content.
    const int bw = width / 32;
    for (int bit = 0; bit < 32; ++bit) {
        const bool set = (number >> (31 - bit)) & 1u;
        std::memset(row + bit * bw, set ? kBitHigh : kBitLow, size_t(bw));
    }
}

uint32_t SensorScene::readFrameNumber(const uint8_t* row, int width)
{
    const int bw = width / 32;
    uint32_t number = 0;
    for (int bit = 0; bit < 32; ++bit)
        number = (number << 1) | (row[bit * bw + bw / 2] > 128 ? 1u : 0u);
    return number;
}

}  // namespace platform
