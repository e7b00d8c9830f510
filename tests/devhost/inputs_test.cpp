// Inputs checked before they are graded: sizes from the header, files of several
// pictures, a clip cut short or damaged, valid clips that are neither, and inputs that are
// no regular file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

TEST_F(VideoIo, PictureSizesAreCheckedFromTheHeaderBeforeAnythingIsDecodedOrCreated)
{
    // A PNG of a few hundred bytes whose header claims 60000 x 60000: its signature, an
    // IHDR chunk and a stored-zeros IDAT, with their CRCs.
    auto chunk = [](const std::string& type, const std::string& data) {
        // PNG stores its numbers with the highest byte first: 4000 is 0x0FA0 and becomes the bytes
        // 00 00 0F A0.
        auto be32    = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        // The CRC-32 that PNG asks for, worked out bit by bit: it starts from all ones and is
        // inverted at the end. In the inner loop, 0 minus the low bit gives a mask of all ones or
        // all zeros, so the polynomial is applied only when that bit was set.
        uint32_t crc = 0xFFFFFFFFu;
        // The bytes are taken as unsigned; a negative char would be sign-extended and disturb the
        // upper bits of the sum.
        for (unsigned char byte : type + data)
        {
            crc ^= byte;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        // The length counts the data alone, while the CRC covers type and data.
        return be32(uint32_t(data.size())) + type + data + be32(~crc);
    };
    auto pngClaiming = [&](uint32_t width, uint32_t height) {
        auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        // The length is given because the literal contains zero bytes; without it the string would
        // end at the first one. The same holds for the IDAT data.
        const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
        const std::string idat("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11);
        return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
    };
    {
        std::ofstream(Path("bomb.png"), std::ios::binary) << pngClaiming(60000, 60000);
        std::ofstream(Path("wide.png"), std::ios::binary) << pngClaiming(4000, 3000);
    }
    Ffmpeg("-f lavfi -i testsrc2=s=320x240:d=0.2:r=10 -c:v libx264 " + Path("clip.mp4"));
    struct Case
    {
        // An empty limit leaves the memory budget variable unset. The text in says must follow
        // directly after the input's path in the message.
        std::string in, out, limit, says;
    };
    // 4000 x 3000 is 12 million pixels, so 672 MB comes to about 56 bytes a pixel. The limit 100M
    // is 104,857,600 bytes, reported as 105 MB. The first message is cut before its number,
    // because the texture limit depends on the OpenGL in use.
    const Case cases[] = {
        {"bomb.png", "out.png", "", "60000 x 60000 is beyond this OpenGL's texture size limit of"},
        {"wide.png", "out.png", "100M",
         "4000 x 3000 needs about 672 MB to grade, beyond the memory budget of 105 MB "
         "(TINCTORA_MEMORY_LIMIT)"},
        {"wide.png", "looks.png", "100M", "4000 x 3000 needs about"},
        {"clip.mp4", "out.mp4", "10M", "320 x 240 needs about"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " " + c.limit);
        std::vector<std::string> env;
        if (!c.limit.empty())
            env.push_back("TINCTORA_MEMORY_LIMIT=" + c.limit);
        const RunResult r = Tinctora({c.out == "looks.png" ? "looks" : "grade", Path(c.in), Path(c.out)}, env);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot read " + Path(c.in) + ": " + c.says), std::string::npos) << r.err;
        ExpectNothingWritten(Path(c.out));
    }
    // The same picture gave status 1 above, so a 2 here shows that the unreadable limit itself is
    // refused, as a usage error.
    EXPECT_EQ(Tinctora({"grade", Path("bomb.png"), Path("out.png")}, {"TINCTORA_MEMORY_LIMIT=lots"}).exitCode, 2);
}

TEST_F(VideoIo, FilesOfSeveralPicturesAreGradedWholeOrOneIsChosen)
{
    // Three pages of different colours and sizes.
    {
        auto out = OIIO::ImageOutput::create(Path("pages.tif"));
        ASSERT_TRUE(out);
        std::vector<OIIO::ImageSpec> pages;
        for (int k = 0; k < 3; ++k)
            pages.emplace_back(16 + 4 * k, 12, 3, OIIO::TypeDesc::UINT8);
        ASSERT_TRUE(out->open(Path("pages.tif"), 3, pages.data())) << out->geterror();
        for (int k = 0; k < 3; ++k)
        {
            if (k > 0)
            {
                ASSERT_TRUE(out->open(Path("pages.tif"), pages[size_t(k)], OIIO::ImageOutput::AppendSubimage));
            }
            std::vector<uint8_t> pixels(size_t(pages[size_t(k)].image_pixels()) * 3, uint8_t(40 + 80 * k));
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        }
        ASSERT_TRUE(out->close());
    }
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:d=0.4:r=10 -loop 0 -c:v libwebp_anim " + Path("anim.webp"));

    // Every page written, each with its size: as TIFF pages and as OpenEXR parts.
    RunResult r;
    for (const char* graded : {"graded.tif", "graded.exr"})
    {
        SCOPED_TRACE(graded);
        r = Tinctora({"grade", Path("pages.tif"), Path(graded)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("(3 pictures)"), std::string::npos) << r.out;
        auto in = OIIO::ImageInput::open(Path(graded));
        ASSERT_TRUE(in);
        for (int k = 0; k < 3; ++k)
        {
            OIIO::ImageSpec page;
            ASSERT_TRUE(in->seek_subimage(k, 0, page)) << k;
            EXPECT_EQ(page.width, 16 + 4 * k);
            std::vector<uint8_t> pixels(size_t(page.image_pixels()) * 3);
            ASSERT_TRUE(in->read_image(k, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
            EXPECT_EQ(pixels[0], 40 + 80 * k) << "the default grade gives each page back";
        }
        EXPECT_FALSE(in->seek_subimage(3, 0));
    }

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"pages.tif", "one.png"}, 1, "holds 3 pictures (pages or frames) and " + Path("one.png") + " can hold one"},
        {{"pages.tif", "many.fits"},
         1,
         "holds 3 pictures (pages or frames) and " + Path("many.fits") + " can hold one"},
        {{"anim.webp", "one.png"}, 1, "pictures (pages or frames)"},
        {{"pages.tif", "one.png", "--subimage", "3"}, 2, "holds 3 pictures (subimage 0 to 2)"},
        {{"pages.tif", "one.png", "--subimage", "-1"}, 2, "--subimage must be a picture number"},
        {{"pages.tif", "one.png", "--subimage", "2"}, 0, ""},
        {{"anim.webp", "one.png", "--subimage", "1", "-y"}, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"grade", Path(c.args[0]), Path(c.args[1])};
        args.insert(args.end(), c.args.begin() + 2, c.args.end());
        r = Tinctora(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadPicture(Path("one.png")).header.width, 32);
}

TEST_F(VideoIo, AClipCutShortIsAnErrorUnlessTheDamageIsAccepted)
{
    // 3 seconds at 25 frames a second make the 75 frames the message must announce.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=3:r=25 -c:v libx264 " + Path("whole.mkv"));
    const std::string whole = ReadText(Path("whole.mkv"));
    {
        // The first half keeps the start of the file, where the length is announced, and loses the
        // later frames. The clip therefore opens normally and turns out short only while it is
        // being decoded.
        std::ofstream(Path("cut.mkv"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    RunResult r = Tinctora({"grade", Path("whole.mkv"), Path("out.mkv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A whole clip must give no warning, or the damage check would be reporting sound files.
    EXPECT_EQ(r.err, "");

    r = Tinctora({"grade", Path("cut.mkv"), Path("cut-out.mkv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot read " + Path("cut.mkv") + " whole: decoded "), std::string::npos) << r.err;
    // The decoded length is left out of both expected texts, as it depends on where the cut falls;
    // only the announced length is fixed.
    EXPECT_NE(r.err.find("of the 3.000 s (75 frames) the container announces; nothing is written"), std::string::npos)
        << r.err;
    ExpectNothingWritten(Path("cut-out.mkv"));

    r = Tinctora({"grade", Path("cut.mkv"), Path("cut-out.mkv"), "--accept-damage"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("written as read (--accept-damage)"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(Path("cut-out.mkv")));
}

TEST_F(VideoIo, DamageTheDecoderConcealsIsAnErrorNamingTheFramesUnlessAccepted)
{
    // A few bytes of packets' data overwritten, from the middle of each: the decoder
    // gives garbled pictures and says so only in its messages.
    auto damagePackets = [&](const std::string& file, const std::vector<size_t>& packets) {
        auto numbers = [&](const char* entry) {
            std::istringstream text(Probe(Path(file), std::string("packet=") + entry, "v:0"));
            std::vector<size_t> values;
            for (std::string line; std::getline(text, line);)
                if (!line.empty())
                    values.push_back(std::stoul(line));
            return values;
        };
        const std::vector<size_t> places = numbers("pos"), sizes = numbers("size");
        std::string bytes = ReadText(Path(file));
        std::mt19937 seeded(7);
        for (const size_t packet : packets)
        {
            ASSERT_GT(places.size(), packet);
            for (size_t k = 0; k < 48; ++k)
                bytes[places[packet] + sizes[packet] / 2 + k] = char(seeded() & 0xFF);
        }
        std::ofstream(Path("damaged-" + file), std::ios::binary) << bytes;
    };
    struct Case
    {
        const char* file;
        const char* encode;
        std::vector<size_t> packets;  // those damaged
        std::string says;             // the frames named, from 1
    };
    const Case cases[] = {
        {"keyframe.mp4", "-c:v libx264 -threads 1 -g 50 -bitexact", {0}, "in 1 frame: 1 (0.000 s)"},
        {"frame.avi", "-c:v mjpeg -bitexact", {2}, "in 1 frame: 3 (0.080 s)"},
        // Of many, the first five.
        {"frames.avi",
         "-c:v mjpeg -bitexact",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         "in 10 frames: 1 (0.000 s), 2 (0.040 s), 3 (0.080 s), 4 (0.120 s), 5 (0.160 s) and 5 more"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Ffmpeg(std::string("-f lavfi -i testsrc2=s=64x48:d=0.4:r=25 ") + c.encode + " " + Path(c.file));
        RunResult r = Tinctora({"grade", Path(c.file), Path("whole.mkv"), "-y"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");

        damagePackets(c.file, c.packets);
        const std::string in = Path(std::string("damaged-") + c.file), out = Path("out.mkv");
        r = Tinctora({"grade", in, out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(
            r.err.find("cannot read " + in + " whole: the decoder concealed damage " + c.says + "; nothing is written"),
            std::string::npos)
            << r.err;
        ExpectNothingWritten(out);

        r = Tinctora({"grade", in, out, "--accept-damage"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: " + in + ": the decoder concealed damage " + c.says +
                             "; written as read (--accept-damage)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("graded 10 frames"), std::string::npos) << "the garbled frames as decoded: " << r.out;
        fs::remove(out);
    }
}

TEST_F(VideoIo, StreamsEndingApartAndACoverPictureAreNotDamage)
{
    const std::string sound = "-f lavfi -i sine=frequency=440:duration=2 ";
    WriteQuadrants(Path("cover.png"), 64, 48, 3, OIIO::TypeDesc::UINT8);
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=1:r=25 " + sound + "-c:v libx264 -c:a aac " + Path("sound-outlasts.flv"));
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=2:r=25 " + sound + "-c:v libx264 -c:a aac " + Path("whole.flv"));
    Ffmpeg(sound + "-i " + Path("cover.png") + " -map 0 -map 1 -c:a aac -c:v png -disposition:v:0 attached_pic " +
           Path("song.mp4"));
    {
        // Both streams cut short: the file is, though it announces only its own length.
        const std::string whole = ReadText(Path("whole.flv"));
        std::ofstream(Path("cut.flv"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    struct Case
    {
        const char* file;
        int exitCode;
        std::string says;  // on stdout when graded, else on stderr
    };
    const Case cases[] = {
        {"sound-outlasts.flv", 0, "graded 25 frames"},
        {"song.mp4", 1,
         "cannot grade " + Path("song.mp4") +
             ": it holds sound and no picture but its cover (video stream 1 (png)); grade a video, an image or an "
             "image sequence"},
        {"cut.flv", 1, "s the container announces; nothing is written"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string out = Path("out.mkv");
        const RunResult r     = Tinctora({"grade", Path(c.file), out});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("frames) the container announces"), std::string::npos)
            << "a file's length counts no frames: " << r.err;
        if (c.exitCode == 0)
            EXPECT_EQ(r.err, "");
        else
            ExpectNothingWritten(out);
        fs::remove(out);
    }
}

TEST_F(VideoIo, InputsThatAreNoRegularFileAreReadOnceOrRefusedAndNeverHang)
{
    WriteQuadrants(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:d=0.2:r=10 -c:v ffv1 " + Path("in.mkv"));
    fs::create_directory(Path("folder.png"));
    for (const char* fifo : {"pipe.png", "fed.png", "pipe.mkv"})
        ASSERT_EQ(mkfifo(Path(fifo).c_str(), 0600), 0);
    struct Case
    {
        std::string in, out;
        std::string feed;  // a file a writer puts into the pipe meanwhile
        int status;
        std::string says;  // the error, or the success line
    };
    const std::string reads = "; a picture is read from a file more than once";
    const Case cases[]      = {
             {Path("folder.png"), "out.png", "", 1, "cannot read " + Path("folder.png") + ": it is a folder\n"},
             {Path("pipe.png"), "out.png", "", 1, "cannot read " + Path("pipe.png") + ": it is a named pipe" + reads},
             {Path("fed.png"), "out.png", "in.png", 1, "cannot read " + Path("fed.png") + ": it is a named pipe" + reads},
             {"/dev/zero", "out.png", "", 1, "cannot read /dev/zero: it is a character device" + reads},
             // A video is read once, from start to end: a pipe is read as a file.
             {Path("pipe.mkv"), "out.mkv", "in.mkv", 0, "graded 2 frames"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        // The writer, when there is one, is left behind in the background: a refused pipe is
        // never opened, so its own opening of the pipe is under the timeout too.
        const std::string feed =
            c.feed.empty() ? "" : "timeout 10 sh -c \"cat '" + Path(c.feed) + "' > '" + c.in + "'\" & ";
        const RunResult r      = RunProgram(
                 {"sh", "-c",
                  feed + "exec timeout 20 " + TINCTORA_DEVHOST_PATH + " grade '" + c.in + "' '" + Path(c.out) + "'"},
                 dir);
        EXPECT_EQ(r.exitCode, c.status) << "124: it hung\n" << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
        if (c.status == 0)
        {
            EXPECT_EQ(Probe(Path(c.out), "stream=width,height"), "32,24\n");
        }
        else
        {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            ExpectNothingWritten(Path(c.out));
        }
    }
}
