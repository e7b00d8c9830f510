// Outputs: an input never written over, an existing output replaced only as asked, and
// the frames an earlier, longer render left behind named.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

// Runs the tinctora program on small files made in the test folder and checks what becomes of a
// path that already holds something. An output that leads back to an input has to be refused with
// status 2 and the input's bytes unchanged. An ordinary older output is replaced or kept according
// to -y and -n, and a shortened sequence has its leftover frames named. The tests judge by exit
// status, stderr and the files on disk. In the second and third test the runs build on what the
// run before left behind, so their order matters.
TEST_F(VideoIo, AnOutputThatIsAnInputIsRefusedBeforeAnyWork)
{
    WriteQuadrants(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:d=0.2:r=10 -c:v ffv1 " + Path("in.mkv"));
    fs::create_directory(Path("seq"));
    for (int i = 1; i <= 3; ++i)
        fs::copy_file(Path("in.png"), Path("seq/" + std::string("000") + std::to_string(i) + ".png"));
    fs::create_symlink(Path("in.png"), Path("link.png"));
    // A hard link resolves to its own path, so comparing resolved names cannot find it out; the
    // program has to compare the identity of the files.
    fs::create_hard_link(Path("in.png"), Path("hard.png"));
    fs::create_symlink(Path("in.mkv"), Path("link.mkv"));
    struct Case
    {
        std::string in, out, says;
    };
    const Case cases[] = {
        {"in.png", "in.png", "it is the input"},
        {"in.png", "link.png", "a symbolic link to the input"},
        {"in.png", "hard.png", "a hard link to the input"},
        {"in.mkv", "in.mkv", "it is the input"},
        {"in.mkv", "link.mkv", "a symbolic link to the input"},
        {"seq/%04d.png", "seq/####.png", "its frame"},
        {"in.png", "in.png -y", "it is the input"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " -> " + c.out);
        // A pattern such as seq/%04d.png names no file, so frame 0002 stands in for the sequence.
        // Its bytes are read here and again after the run.
        const std::string before      = ReadText(Path(c.in.find('%') != std::string::npos ? "seq/0002.png" : c.in));
        // The output may carry " -y" behind the name, which is cut off at the first space: "in.png
        // -y" gives "in.png". Without a space find returns npos and the whole text is kept.
        std::vector<std::string> args = {"grade", Path(c.in), Path(c.out.substr(0, c.out.find(' ')))};
        if (c.out.find(" -y") != std::string::npos)
            args.push_back("-y");
        const RunResult r = Tinctora(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("never writes over its input"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(Path(c.in.find('%') != std::string::npos ? "seq/0002.png" : c.in)), before);
    }
    // A refusal that came too late could have put a regular file in the place of the link.
    EXPECT_TRUE(fs::is_symlink(Path("link.png")));
}

TEST_F(VideoIo, AnExistingOutputIsReplacedWithANoteQuietlyWithYAndNeverWithN)
{
    WriteQuadrants(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is on disk
        // before the program starts.
        std::ofstream(Path("out.png")) << "older";
    }
    RunResult r = Tinctora({"grade", Path("in.png"), Path("out.png"), "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("out.png: it exists and -n never replaces an output"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(Path("out.png")), "older");

    r = Tinctora({"grade", Path("in.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("tinctora: note: " + Path("out.png") + ": it exists; replaced"), std::string::npos) << r.err;
    EXPECT_EQ(ReadPicture(Path("out.png")).header.width, 16);

    r = Tinctora({"grade", "-y", Path("in.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Asking for both is a contradiction in the command line and ends with 2, where -n meeting an
    // existing file ends with 1.
    EXPECT_EQ(Tinctora({"grade", "-y", "-n", Path("in.png"), Path("out.png")}).exitCode, 2);

    // Through a symbolic link (even one to a file not there yet): the link stays, its file is written.
    fs::create_directory(Path("real"));
    // The relative target is resolved from the link's own folder, and real/target.png does not
    // exist before the next run creates it through the link.
    fs::create_symlink("real/target.png", Path("shown.png"));
    r = Tinctora({"grade", Path("in.png"), Path("shown.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("shown.png")));
    EXPECT_EQ(ReadPicture(Path("real/target.png")).header.width, 16);
    r = Tinctora({"grade", "-y", Path("in.png"), Path("shown.png"), "--set", "Saturation=150"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("shown.png")));
    ExpectNothingWritten(Path("none"));
}

TEST_F(VideoIo, ASequenceRenderedAgainShorterNamesTheOlderFramesLeftBehind)
{
    fs::create_directory(Path("in"));
    for (int i = 1; i <= 5; ++i)
        WriteQuadrants(Path("in/" + std::string("000") + std::to_string(i) + ".png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    RunResult r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With three inputs left the next render writes 0001 to 0003, so 0004 and 0005 of the first
    // render remain as the older frames.
    fs::remove(Path("in/0004.png"));
    fs::remove(Path("in/0005.png"));

    r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png"), "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("5 frames of this pattern exist (0001..0005) and -n never replaces"), std::string::npos)
        << r.err;
    r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("note: " + Path("out_%04d.png") + ": 5 frames of this pattern exist (0001..0005)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 older frames of this pattern (0004..0005) stay beside the 3 just written"),
              std::string::npos)
        << r.err;
}
