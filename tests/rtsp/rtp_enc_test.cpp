// RTP packetisation of NAL units, the packet ring, parameter sets, SDP media
// lines and Base64.
#include "rtsp/rtp_enc.h"
#include "rtsp/rtsp_codec.h"
#include "rtsp/stream_queue.h"
#include "support/rtsplogcapture.h"
#include "support/rtspscriptedclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a test unit whose header byte is 0x60 with the type in the low five bits, so type 5 gives
// 0x65. `bytesWithHeader` leaves the start code out.
std::string nalu(int type, int bytesWithHeader, bool startCode = true)
{
    // The length is given because the text begins with a zero byte; without it the string would be
    // empty.
    std::string n = startCode ? std::string("\0\0\0\1", 4) : std::string();
    n += char(0x60 | type);
    // Successive multiples of 7 are never zero twice in a row modulo 256, so the body cannot
    // contain a start code by accident and split the unit.
    for (int i = 1; i < bytesWithHeader; ++i)
        n += char(i * 7);
    return n;
}

// A parameter set as text, and one set from text.
std::string bytes(const uint8_t* set, uint32_t len)
{
    return std::string(reinterpret_cast<const char*>(set), len);
}

void setBytes(uint8_t* set, uint32_t* len, const std::string& text)
{
    // The room in `set` is not checked here, so the text must fit; the callers pass three bytes at
    // most.
    std::memcpy(set, text.data(), text.size());
    *len = uint32_t(text.size());
}

using Packetiser = int (*)(rtp_enc*, const uint8_t*, int, uint64_t, uint8_t*[], int[]);

// Packetises `unit` into slots of 1456 bytes; the packets as byte strings.
std::vector<std::string> packetise(rtp_enc& e, const std::string& unit, uint64_t ts, int slotCount = 8,
                                   Packetiser encode = rtp_enc_h264)
{
    // Owns the memory behind the raw pointers. It is created at its final size and not resized, so
    // the pointers stay valid through the call.
    std::vector<std::vector<uint8_t>> storage(size_t(slotCount), std::vector<uint8_t>(1456));
    std::vector<uint8_t*> pkts;
    std::vector<int> sizes;
    for (auto& s : storage) {
        pkts.push_back(s.data());
        // Each entry goes in as the room in its slot and comes back as the length of the packet
        // written there.
        sizes.push_back(1456);
    }
    // The packetiser is given no slot count; the null pointer is what tells it where the list
    // ends.
    pkts.push_back(nullptr);
    sizes.push_back(0);
    const int n = encode(&e, reinterpret_cast<const uint8_t*>(unit.data()), int(unit.size()), ts, pkts.data(),
                         sizes.data());
    // Only the `n` slots reported as filled are copied. A refusal, -1, skips the loop and gives an
    // empty result.
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(reinterpret_cast<const char*>(pkts[size_t(i)]), size_t(sizes[size_t(i)]));
    return out;
}

TEST(RtpEncH264, PacketSizesFragmentsAndMarkers)
{
    struct Case {
        const char* name;
        int unitBytes;  // NAL header included
        bool startCode;
        // Expected lengths include the 12-byte RTP header. A unit of 1445 bytes loses its header
        // byte to the FU headers, leaving 1444: the first fragment takes 1456 - 12 - 2 = 1442 and
        // the second carries 2, which makes 16.
        std::vector<int> sizes;
    } cases[] = {
        {"fits one packet exactly", 1444, true, {1456}},
        {"one byte more: FU-A 1456 + 16", 1445, true, {1456, 16}},
        {"without start code", 1444, false, {1456}},
        {"small", 10, true, {22}},
        {"three fragments", 1 + 1442 * 2 + 5, true, {1456, 1456, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 65534 makes the three-fragment case cross the 16-bit limit: its packets are
        // numbered 65534, 65535 and 0.
        rtp_enc e{96, 65534, 0, 90000};
        const std::string unit = nalu(5, c.unitBytes, c.startCode);
        const auto pkts = packetise(e, unit, 1000000);
        ASSERT_EQ(pkts.size(), c.sizes.size());
        std::string rebuilt;
        for (size_t i = 0; i < pkts.size(); ++i) {
            const auto p = testsupport::RtpPacket::parse(pkts[i]);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->size, c.sizes[i]);
            EXPECT_EQ(p->payloadType, 96);
            EXPECT_EQ(p->seq, uint16_t(65534 + i));  // wraps
            EXPECT_EQ(p->timestamp, 90000u);          // 1 s at 90 kHz
            EXPECT_EQ(p->marker, i + 1 == pkts.size());
            if (pkts.size() == 1) {
                rebuilt = p->payload;
            } else {
                const uint8_t ind = uint8_t(p->payload[0]);
                const uint8_t hdr = uint8_t(p->payload[1]);
                // The FU indicator keeps the top three bits of the unit's header and puts 28 in
                // place of the type, so 0x65 becomes 0x7c. The real type travels in the second
                // byte.
                EXPECT_EQ(ind, 0x60 | 28);
                EXPECT_EQ(hdr & 0x1f, 5);
                // The start bit may be set only on the first fragment and the end bit only on the
                // last, which is also the packet with the marker.
                EXPECT_EQ(bool(hdr & 0x80), i == 0);
                EXPECT_EQ(bool(hdr & 0x40), i + 1 == pkts.size());
                // Fragments do not carry the original header byte. It is put together from the
                // indicator's top bits and the type in the FU header, 0x60 and 5 giving 0x65
                // again.
                if (i == 0)
                    rebuilt = std::string(1, char((ind & 0xe0) | (hdr & 0x1f)));
                rebuilt += p->payload.substr(2);
            }
        }
        // A start code never goes out on the wire, so it is cut from the expected bytes when the
        // unit had one.
        EXPECT_EQ(rebuilt, c.startCode ? unit.substr(4) : unit);
    }
}

TEST(RtpEncH264, MarkerOnEveryNalUnitOfAFrame)
{
    // SPS, PPS, IDR slice: each NAL unit ends with a marked packet.
    rtp_enc e{96, 0, 0, 90000};
    // The slice has 2999 bytes behind its header: two fragments of 1442 and one of 115. With the
    // two small sets that makes five packets.
    const std::string units[] = {nalu(7, 20), nalu(8, 6), nalu(5, 3000)};
    std::vector<bool> markers;
    for (const auto& u : units) {
        for (const auto& p : packetise(e, u, 50000))
            markers.push_back(testsupport::RtpPacket::parse(p)->marker);
    }
    // The packetiser sees one unit at a time, so the two parameter sets are marked as well,
    // although the slice with the same time stamp follows.
    EXPECT_EQ(markers, (std::vector<bool>{true, true, false, false, true}));
}

TEST(RtpEncH264, RefusesEmptyInputAndStopsAtSmallSlots)
{
    rtp_enc e{96, 0, 0, 90000};
    // Room for the RTP header alone, with none left for payload.
    uint8_t slot[12];
    uint8_t* pkts[] = {slot, nullptr};
    int sizes[] = {12, 0};
    const uint8_t one = 0x65;
    EXPECT_EQ(rtp_enc_h264(&e, nullptr, 4, 0, pkts, sizes), -1);
    EXPECT_EQ(rtp_enc_h264(&e, &one, 0, 0, pkts, sizes), -1);
    // Valid input that finds no usable slot gives 0 packets, which stays distinct from the -1 for
    // refused input.
    EXPECT_EQ(rtp_enc_h264(&e, &one, 1, 0, pkts, sizes), 0);
    // Only two slots for a unit of three fragments: two packets, no overrun.
    EXPECT_EQ(packetise(e, nalu(5, 4000), 0, 2).size(), 2u);
}

// An H.265 NAL unit: start code, the 2-byte header of `type` (layer 0,
// temporal id 1), then bytes up to `bytesWithHeader`.
std::string nalu265(int type, int bytesWithHeader)
{
    std::string n("\0\0\0\1", 4);
    // The type sits one bit up in the first header byte, so 19 becomes 38. The second byte, 1, is
    // the temporal id.
    n += char(type << 1);
    n += char(1);
    // Eleven is odd, so as in `nalu` no two zero bytes meet in the body.
    for (int i = 2; i < bytesWithHeader; ++i)
        n += char(i * 11);
    return n;
}

// An ADTS frame: AAC LC, 48 kHz (index 3), 2 channels, no CRC, `payload` bytes.
std::string adts(int payload, uint8_t fill = 0x21)
{
    // The length field counts the 7 header bytes as well, so a payload of 100 is announced as 107.
    const int n = payload + 7;
    std::string f;
    f += char(0xff);
    f += char(0xf1);
    // The profile field holds the AAC object type less one, so LC, type 2, is written as 1. The
    // channel count is split over this byte and the next.
    f += char((1 << 6) | (3 << 2) | (2 >> 2));
    f += char(((2 & 3) << 6) | ((n >> 11) & 3));
    // The 13-bit length is spread over three bytes: the top 2 bits, the middle 8, then the low 3.
    // For 107 these are 0, 13 and 3.
    f += char((n >> 3) & 0xff);
    f += char(((n & 7) << 5) | 0x1f);
    f += char(0xfc);
    f += std::string(size_t(payload), char(fill));
    return f;
}

TEST(RtpEncH265, PacketSizesFragmentsAndMarkers)
{
    struct Case {
        const char* name;
        int unitBytes;  // NAL header included
        // A fragment has 3 bytes of headers behind the 12 of RTP, so it holds 1456 - 15 = 1441. A
        // unit of 1445 drops its own 2-byte header, and 1443 is sent as 1441 and 2; the second
        // packet is 15 + 2 = 17.
        std::vector<int> sizes;
    } cases[] = {
        {"fits one packet exactly", 1444, {1456}},
        {"one byte more: two fragments of 1441 and 2 bytes", 1445, {1456, 17}},
        {"three fragments", 2 + 1441 * 2 + 7, {1456, 1456, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number before the wrap: the second packet of a fragmented unit must be 0.
        rtp_enc e{96, 65535, 0, 90000};
        const std::string unit = nalu265(19, c.unitBytes);  // IDR_W_RADL
        const auto pkts = packetise(e, unit, 2000000, 8, rtp_enc_h265);
        ASSERT_EQ(pkts.size(), c.sizes.size());
        std::string rebuilt;
        for (size_t i = 0; i < pkts.size(); ++i) {
            const auto p = testsupport::RtpPacket::parse(pkts[i]);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->size, c.sizes[i]);
            EXPECT_EQ(p->seq, uint16_t(65535 + i));
            EXPECT_EQ(p->timestamp, 180000u);
            EXPECT_EQ(p->marker, i + 1 == pkts.size());
            if (pkts.size() == 1) {
                rebuilt = p->payload;
                continue;
            }
            // Payload header: type 49 with the unit's layer and temporal id; FU header: S, E, type.
            EXPECT_EQ(uint8_t(p->payload[0]), 49 << 1);
            EXPECT_EQ(uint8_t(p->payload[1]), 1);
            const uint8_t fu = uint8_t(p->payload[2]);
            // Here the type takes six bits, one more than in H.264, so the mask is 0x3f and the
            // start and end flags fill the two bits above it.
            EXPECT_EQ(fu & 0x3f, 19);
            EXPECT_EQ(bool(fu & 0x80), i == 0);
            EXPECT_EQ(bool(fu & 0x40), i + 1 == pkts.size());
            // The two-byte unit header is not sent in fragments either, so it is rebuilt once,
            // from the type and the fixed second byte, before the bodies are joined.
            if (i == 0)
                rebuilt = std::string(1, char(19 << 1)) + char(1);
            rebuilt += p->payload.substr(3);
        }
        EXPECT_EQ(rebuilt, unit.substr(4));
    }
    rtp_enc e{96, 0, 0, 90000};
    // Behind its header the unit has 4998 bytes, enough for four fragments; with two slots it has
    // to end after two.
    EXPECT_EQ(packetise(e, nalu265(1, 5000), 0, 2, rtp_enc_h265).size(), 2u) << "stops at the last slot";
}

TEST(RtpEncAudio, AacOneAccessUnitWithItsHeaderInFragmentsWhenLarge)
{
    struct Case {
        const char* name;
        std::string frame;
        int auBytes;
        // Each packet has 12 bytes of RTP header and 4 of AU header, leaving 1440 for data. The
        // 3000 bytes go out as 1440, 1440 and 120, the last packet being 136 long.
        std::vector<int> sizes;
    } cases[] = {
        {"ADTS frame", adts(100), 100, {116}},
        {"bare access unit", std::string(200, '\x33'), 200, {216}},
        {"exactly one slot", adts(1440), 1440, {1456}},
        {"fragments", adts(3000), 3000, {1456, 1456, 136}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtp_enc e{97, 7, 0, 48000};
        const auto pkts = packetise(e, c.frame, 500000, 8, rtp_enc_aac);
        ASSERT_EQ(pkts.size(), c.sizes.size());
        std::string rebuilt;
        for (size_t i = 0; i < pkts.size(); ++i) {
            const auto p = testsupport::RtpPacket::parse(pkts[i]);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->size, c.sizes[i]);
            EXPECT_EQ(p->payloadType, 97);
            EXPECT_EQ(p->seq, 7 + i);
            EXPECT_EQ(p->timestamp, 24000u);  // 0.5 s at 48 kHz
            EXPECT_EQ(p->marker, i + 1 == pkts.size());
            // AU-headers-length 16 bits, then size (13 bits) and index 0 of the whole unit.
            ASSERT_GE(p->payload.size(), 4u);
            EXPECT_EQ(uint8_t(p->payload[0]), 0);
            EXPECT_EQ(uint8_t(p->payload[1]), 16);
            // Size 3000 is sent as the bytes 93 and 192: 93 * 32 is 2976, and 192 / 8 adds 24.
            // Every fragment repeats the size of the whole unit, not its own.
            EXPECT_EQ((uint8_t(p->payload[2]) << 5) | (uint8_t(p->payload[3]) >> 3), c.auBytes);
            EXPECT_EQ(uint8_t(p->payload[3]) & 7, 0);
            rebuilt += p->payload.substr(4);
        }
        // Comparing with the tail of the input drops the 7 ADTS bytes where there are any; for a
        // bare access unit nothing is cut.
        EXPECT_EQ(rebuilt, c.frame.substr(c.frame.size() - size_t(c.auBytes)));
    }
}

TEST(RtpEncAudio, G711PlainPayloadMarkedOnlyOnSequenceZero)
{
    // One encoder serves all the steps, so the sequence number runs on and only the very first
    // packet has number 0.
    rtp_enc e{97, 0, 0, 8000};
    struct Step {
        int bytes;
        // There is no payload header here, so a packet holds 1444 bytes: 3000 is cut into 1444,
        // 1444 and 112, and the last one measures 124.
        std::vector<int> sizes;
        std::vector<bool> markers;
    } steps[] = {
        {160, {172}, {true}},                          // sequence 0
        {160, {172}, {false}},
        {3000, {1456, 1456, 124}, {false, false, false}},  // more than a packet: cut, same time stamp
    };
    // One step is 20 ms, which at 8 kHz is 160 samples. The time stamps expected are therefore
    // 160, 320 and 480.
    uint64_t ts = 20000;
    for (const Step& step : steps) {
        const std::string frame(size_t(step.bytes), '\xd5');
        const auto pkts = packetise(e, frame, ts, 8, rtp_enc_g711);
        ASSERT_EQ(pkts.size(), step.sizes.size());
        std::string rebuilt;
        for (size_t i = 0; i < pkts.size(); ++i) {
            const auto p = testsupport::RtpPacket::parse(pkts[i]);
            EXPECT_EQ(p->size, step.sizes[i]);
            EXPECT_EQ(p->marker, step.markers[i]);
            EXPECT_EQ(p->timestamp, uint32_t(ts * 8000 / 1000000));
            rebuilt += p->payload;
        }
        EXPECT_EQ(rebuilt, frame);
        ts += 20000;
    }
    // One packet, one packet and three packets have been numbered, 0 to 4, so the next number is
    // 5.
    EXPECT_EQ(e.seq, 5);
    rtp_enc g726{97, 0, 0, 8000};
    EXPECT_EQ(packetise(g726, std::string(80, 'x'), 0, 8, rtp_enc_g726).size(), 1u);
    const uint8_t one = 1;
    // The slot list ends at once, yet the answer is -1 and not 0: bad input is refused whatever
    // slots there are.
    uint8_t* none[] = {nullptr};
    int noSizes[] = {0};
    EXPECT_EQ(rtp_enc_g711(&e, nullptr, 4, 0, none, noSizes), -1);
    EXPECT_EQ(rtp_enc_aac(&e, &one, 0, 0, none, noSizes), -1);
    EXPECT_EQ(rtp_enc_h265(&e, &one, 0, 0, none, noSizes), -1);
}

TEST(H265Codec, ParameterSetsAndSdp)
{
    const std::string vps = nalu265(32, 10);
    const std::string sps = nalu265(33, 30);
    const std::string pps = nalu265(34, 8);
    const std::string idr = nalu265(19, 200);
    codec_data_h265 cd{};
    // Without a picture parameter set the result is 0, and the media lines built next leave out
    // the whole fmtp line instead of listing only the sets found.
    EXPECT_EQ(rtsp_codec_data_parse_from_frame_h265(reinterpret_cast<const uint8_t*>((vps + sps).data()),
                                                    int(vps.size() + sps.size()), &cd),
              0);
    char buf[512];
    rtsp_build_sdp_media_attr_h265(96, 90000, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H265/90000\r\n");
    const std::string frame = vps + sps + pps + idr;
    // All three sets are now present, so the result is 1. The slice behind them is passed over,
    // and each set is kept without its start code.
    EXPECT_EQ(rtsp_codec_data_parse_from_user_h265(reinterpret_cast<const uint8_t*>(frame.data()), int(frame.size()),
                                                   &cd),
              1);
    EXPECT_EQ(bytes(cd.vps, cd.vps_len), vps.substr(4));
    EXPECT_EQ(bytes(cd.sps, cd.sps_len), sps.substr(4));
    EXPECT_EQ(bytes(cd.pps, cd.pps_len), pps.substr(4));
    // Three, two and one bytes give Base64 with no, one and two padding signs, so each form is
    // seen inside the fmtp line.
    setBytes(cd.vps, &cd.vps_len, "abc");
    setBytes(cd.sps, &cd.sps_len, "ab");
    setBytes(cd.pps, &cd.pps_len, "a");
    const int n = rtsp_build_sdp_media_attr_h265(96, 90000, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H265/90000\r\n"
                      "a=fmtp:96 sprop-vps=YWJj;sprop-sps=YWI=;sprop-pps=YQ==\r\n");
    // The value returned is the length of the text without the closing zero.
    EXPECT_EQ(n, int(std::strlen(buf)));
}

TEST(AudioCodec, AdtsFramesConfigurationsAndSdp)
{
    // Two ADTS frames behind some junk: the first is found whole; a cut one is not.
    const std::string two = std::string("\x01\x02", 2) + adts(50) + adts(60);
    const auto* data = reinterpret_cast<const uint8_t*>(two.data());
    int len = 0;
    // The search steps over the two junk bytes and returns a pointer into the input, with the
    // length of the whole frame: 50 + 7 = 57.
    EXPECT_EQ(rtsp_find_aac_adts(data, int(two.size()), &len), data + 2);
    EXPECT_EQ(len, 57);
    // The second frame announces 67 bytes but only 30 are handed over, so it is not reported.
    EXPECT_EQ(rtsp_find_aac_adts(data + 2 + 57, 30, &len), nullptr);

    codec_data_aac cd{};
    char buf[512];
    // With nothing parsed yet the line falls back to 44100 Hz and two channels, and has no config
    // entry.
    rtsp_build_sdp_media_attr_aac(97, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
                      "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3\r\n");
    ASSERT_EQ(rtsp_codec_data_parse_from_frame_aac(data, int(two.size()), &cd), 1);
    EXPECT_EQ(cd.sample_rate, 48000u);
    EXPECT_EQ(cd.channels, 2u);
    ASSERT_EQ(cd.config_len, 2u);
    EXPECT_EQ(cd.config[0], 0x11);  // AAC LC, 48 kHz
    EXPECT_EQ(cd.config[1], 0x90);  // 2 channels
    rtsp_build_sdp_media_attr_aac(97, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
                      "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;"
                      "config=1190\r\n");

    codec_data_aac user{};
    const uint8_t mono16k[] = {0x14, 0x08};  // AAC LC, 16 kHz (index 8), 1 channel
    // A configuration handed in directly is decoded as well: the rate and the channel count come
    // out of its two bytes.
    ASSERT_EQ(rtsp_codec_data_parse_from_user_aac(mono16k, 2, &user), 1);
    EXPECT_EQ(user.sample_rate, 16000u);
    EXPECT_EQ(user.channels, 1u);
    const uint8_t explicitRate[] = {0x17, 0x80};  // index 15: not taken
    codec_data_aac refused{};
    EXPECT_EQ(rtsp_codec_data_parse_from_user_aac(explicitRate, 2, &refused), 0);
    // One byte cannot hold object type, rate index and channels, so it is refused.
    EXPECT_EQ(rtsp_codec_data_parse_from_user_aac(mono16k, 1, &refused), 0);

    testsupport::RtspLogCapture log;
    codec_data_g726 g726{};
    const uint32_t rates[] = {32000, 40000, 24000};
    // The rate is passed as the four raw bytes of an integer in the host's own order. 24000 is
    // refused with an error in the log.
    EXPECT_EQ(rtsp_codec_data_parse_from_user_g726(reinterpret_cast<const uint8_t*>(&rates[2]), 4, &g726), 0);
    EXPECT_TRUE(log.contains("bit rate invalid", RTSP_LOG_ERROR));
    rtsp_build_sdp_media_attr_g726(97, 8000, &g726, buf, sizeof(buf));
    // After the refusal the structure names no rate, and the line announces G726-32; only the
    // accepted 40000 changes it to G726-40.
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 G726-32/8000/1\r\n");
    EXPECT_EQ(rtsp_codec_data_parse_from_user_g726(reinterpret_cast<const uint8_t*>(&rates[1]), 4, &g726), 1);
    rtsp_build_sdp_media_attr_g726(97, 8000, &g726, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 G726-40/8000/1\r\n");
    rtsp_build_sdp_media_attr_g711a(97, 8000, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 PCMA/8000/1\r\n");
    rtsp_build_sdp_media_attr_g711u(97, 8000, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 PCMU/8000/1\r\n");
}

TEST(StreamQueue, HoldsOneLessThanItsSlots)
{
    stream_queue* q = streamq_alloc(1456, 601);
    ASSERT_TRUE(q);
    // A push returns the new tail. It runs from 1 to 600, one slot staying free so that a full
    // ring can be told from an empty one, where head and tail are equal.
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(streamq_push(q), (i + 1) % 601);
    EXPECT_EQ(streamq_push(q), -1);
    // The slots in use are those from the head up to, but without, the tail; slot 0 is the oldest
    // here.
    EXPECT_EQ(streamq_inused(q, 0), 1);
    EXPECT_EQ(streamq_inused(q, 600), 0);  // the tail
    // A pop returns the new head. It frees slot 0, and the next push can then move the tail from
    // 600 round to 0.
    EXPECT_EQ(streamq_pop(q), 1);
    EXPECT_EQ(streamq_push(q), 0);  // wraps
    EXPECT_EQ(streamq_inused(q, 0), 0);
    EXPECT_EQ(streamq_inused(q, 600), 1);
    char* pkt = nullptr;
    int* len = nullptr;
    EXPECT_EQ(streamq_query(q, 600, &pkt, &len), 0);
    // Slot numbers end at 600, one below the slot count.
    EXPECT_EQ(streamq_query(q, 601, &pkt, &len), -1);
    // A pop on an empty ring gives a negative value, which is what ends this loop.
    while (streamq_pop(q) >= 0) {
    }
    EXPECT_EQ(streamq_head(q), streamq_tail(q));
    streamq_free(q);
    EXPECT_EQ(streamq_alloc(0, 10), nullptr);
    EXPECT_EQ(streamq_push(nullptr), -1);
}

TEST(H264Codec, FindsNalUnitsAndParameterSets)
{
    testsupport::RtspLogCapture log;
    const std::string sps = nalu(7, 20);
    // This set opens with the three-byte start code, while the units on either side use four
    // bytes, so both forms are met in one frame.
    const std::string pps = std::string("\0\0\1", 3) + char(0x68) + "\x01\x02";
    const std::string idr = nalu(5, 100);
    const std::string frame = sps + pps + idr;
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data());
    int len = 0;
    EXPECT_EQ(rtsp_find_h264_h265_nalu(data, int(frame.size()), &len), data);
    // The length includes the unit's own start code and reaches to the next one: 4 + 20 = 24.
    EXPECT_EQ(len, int(sps.size()));
    EXPECT_EQ(rtsp_find_h264_h265_nalu(data + sps.size(), int(frame.size() - sps.size()), &len),
              data + sps.size());
    // The unit ends before all four bytes of the next start code, so it is 6 long; the extra zero
    // must not be counted as its seventh byte.
    EXPECT_EQ(len, int(pps.size()));
    // A start code with nothing behind it is no unit, and neither are two bytes too few to hold a
    // start code.
    const uint8_t tail[] = {9, 9, 0, 0, 1};
    EXPECT_EQ(rtsp_find_h264_h265_nalu(tail, 5, &len), nullptr);
    EXPECT_EQ(rtsp_find_h264_h265_nalu(tail, 2, &len), nullptr);

    codec_data_h264 cd{};
    EXPECT_EQ(rtsp_codec_data_parse_from_frame_h264(data, int(frame.size()), &cd), 1);
    // The stored sets start at the header byte, so 4 bytes are cut from the first and 3 from the
    // second.
    EXPECT_EQ(bytes(cd.sps, cd.sps_len), sps.substr(4));
    EXPECT_EQ(bytes(cd.pps, cd.pps_len), pps.substr(3));
    codec_data_h264 none{};
    EXPECT_EQ(rtsp_codec_data_parse_from_frame_h264(reinterpret_cast<const uint8_t*>(idr.data()), int(idr.size()),
                                                    &none), 0);
    codec_data_h264 big{};
    const std::string bigSps = nalu(7, 100);
    rtsp_codec_data_parse_from_frame_h264(reinterpret_cast<const uint8_t*>(bigSps.data()), int(bigSps.size()), &big);
    // A set of 100 bytes is cut to 64 instead of running past the room kept for it.
    EXPECT_EQ(big.sps_len, 64u);
}

TEST(H264Codec, SdpMediaLines)
{
    codec_data_h264 cd{};
    char buf[512];
    // Without parameter sets the packetisation mode is still announced; only the sprop entry is
    // missing.
    rtsp_build_sdp_media_attr_h264(96, 90000, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 packetization-mode=1\r\n");
    setBytes(cd.sps, &cd.sps_len, "abc");
    setBytes(cd.pps, &cd.pps_len, "ab");
    const int n = rtsp_build_sdp_media_attr_h264(96, 90000, &cd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=YWJj,YWI=\r\n");
    EXPECT_EQ(n, int(std::strlen(buf)));
}

TEST(Base64, EncodesWithPadding)
{
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
                 {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const Case& c : cases) {
        char out[16];
        // On success the function returns the output buffer itself, and the text in it is closed
        // with a zero.
        ASSERT_EQ(base64_encode(out, sizeof(out), reinterpret_cast<const uint8_t*>(c.in.data()), int(c.in.size())),
                  out);
        EXPECT_STREQ(out, c.out);
    }
    char tiny[4];
    // Three bytes encode to four characters, and the closing zero needs a fifth, so a buffer of
    // four is refused. Empty input needs only the zero and fits.
    EXPECT_EQ(base64_encode(tiny, 4, reinterpret_cast<const uint8_t*>("abc"), 3), nullptr);
    EXPECT_NE(base64_encode(tiny, 4, reinterpret_cast<const uint8_t*>("a"), 0), nullptr);
}

}  // namespace
