#pragma once
// What the simulated camera sensor sees: one NV12 picture per frame.
//
// Either the pictures of a folder (ORVALE_SENSOR_IMAGES: every file OpenCV
// can read, in name order, scaled to the frame size, shown in a loop), or a
// generated scene: a still mould-like picture with sensor noise that
// changes every frame and a block moving across it. The generated scene
// carries the frame number in its first and its last luma row, so that a
// reader can tell a whole frame (both rows agree) from a torn one.
//
// ORVALE_SENSOR_PART names a file: while it exists, the scene (generated or
// from pictures) shows a dark moulded part left in the second cavity of the
// mould (a mould that is not empty), looked for at every frame.
//
// ORVALE_SENSOR_COVER names a file: while it exists, its content (one word,
// read again only when the file's modification time, size or inode
// changes) says what the sensor shows instead of the scene:
//   covered  a covered lens: a plain field of grey 28 with the sensor's
//            noise (about 3 grey levels), nothing else;
//   corner   the scene lit only in its top-left corner (litCorner(), clear
//            of every region the standard teaching draws), the covered
//            field elsewhere: a scene over the whole frame, none where
//            the regions look;
//   dark     the light out: near black (grey 10) with the sensor's noise.
// Any other content is said once in the log and the scene is shown. The
// part is drawn only where the scene shows. Every picture, whatever it
// shows, carries the frame number rows of the generated scene.
//
// Threads: render may run on one thread while another constructs a scene;
// one scene is not meant to be rendered from two threads at once.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SensorScene {
public:
    // Picks the folder of ORVALE_SENSOR_IMAGES when set and it yields at
    // least one picture (a warning is logged otherwise), else the generated
    // scene. width and height: positive and even.
    SensorScene(int width, int height);
    // The generated scene, whatever the environment says.
    static SensorScene generated(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int frameBytes() const { return m_width * m_height * 3 / 2; }
    // True when the pictures come from the folder.
    bool fromFolder() const { return !m_pictures.empty(); }

    // Writes frame `number` into nv12 (frameBytes() bytes).
    void render(uint32_t number, uint8_t* nv12) const;

    // Where the generated scene draws the part left in a cavity (luma
    // pixels): centre and half-axes of an ellipse.
    struct Part {
        int x, y, halfWidth, halfHeight;
    };
    Part part() const;

    // The corner the scene stays lit in while the cover file says
    // "corner" (luma pixels).
    struct Area {
        int x, y, width, height;
    };
    Area litCorner() const;

    // The frame number as the generated scene writes it into a luma row of
    // `width` pixels (32 blocks, one per bit, most significant first), and
    // read back; width at least 32.
    static void writeFrameNumber(uint8_t* row, int width, uint32_t number);
    static uint32_t readFrameNumber(const uint8_t* row, int width);

private:
    struct Generated {};
    SensorScene(int width, int height, Generated);
    void generate();
    bool loadFolder(const char* folder);
    // Draws the part over the luma plane while the part file exists.
    void drawPartIfLeft(uint8_t* nv12) const;

    enum class Cover { None, Covered, Corner, Dark };
    // What the cover file says now; reads it again only when it changed.
    Cover currentCover() const;
    // The plain field of grey `level` with the sensor's noise of frame
    // `number`, over the whole picture but `kept` (the scene stays there).
    void drawField(uint8_t* nv12, int level, uint32_t number, const Area& kept) const;

    int m_width = 0;
    int m_height = 0;
    std::vector<std::vector<uint8_t>> m_pictures;  // from the folder, NV12
    std::vector<std::vector<uint8_t>> m_noisyLuma;  // generated: a few noisy luma planes
    std::vector<uint8_t> m_chroma;                 // generated: the chroma plane
    std::string m_partFile;                        // ORVALE_SENSOR_PART, empty when not set
    std::string m_coverFile;                       // ORVALE_SENSOR_COVER, empty when not set

    // The cover file as last read: what identifies that version of it, and
    // what it said. Kept by render (one thread at a time).
    struct CoverSeen {
        bool exists = false;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t mtimeNs = 0;
        std::string text;
        Cover cover = Cover::None;
    };
    mutable CoverSeen m_coverSeen;
    mutable std::vector<std::vector<uint8_t>> m_fieldNoise;  // made at the first covered picture
};

}  // namespace platform
