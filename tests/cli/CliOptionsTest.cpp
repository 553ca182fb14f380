// The argument parser and the small helpers of veilbox-cli, called directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cli.h"

using cli::Command;
using cli::ParseArguments;

namespace {

cli::Options Parsed(const std::vector<std::string>& args)
{
    std::string error;
    const auto o = ParseArguments(args, &error);
    EXPECT_TRUE(o.has_value()) << error;
    return o.value_or(cli::Options{});
}

TEST(CliOptions, EverySpellingOfAnOptionReachesItsField)
{
    cli::Options o = Parsed({"encode", "-efq", "--security", "--owner", "Ann", "--backup=bk/", "--signature", "ABCDE",
                             "--offset1=o1", "--offset2", "o2", "--password-file", "pw", "-oout", "a"});
    EXPECT_EQ(o.command, Command::Encode);
    EXPECT_TRUE(o.enhanced && o.force && o.quiet && o.security);
    EXPECT_EQ(o.owner, "Ann");
    EXPECT_EQ(o.backup, "bk/");
    EXPECT_EQ(o.signature, "ABCDE");
    EXPECT_EQ(o.offset1, "o1");
    EXPECT_EQ(o.offset2, "o2");
    EXPECT_EQ(o.passwordFile, "pw");
    EXPECT_EQ(o.output, "out");
    EXPECT_EQ(o.files, std::vector<std::string>{"a"});

    // Files and options in any order; "--" ends the options; "-" is a file.
    o = Parsed({"decode", "x.Crypto", "-q", "--", "-e.Crypto"});
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.enhanced);
    EXPECT_EQ(o.files, (std::vector<std::string>{"x.Crypto", "-e.Crypto"}));
    EXPECT_EQ(Parsed({"decode", "x.Crypto", "--output", "y"}).output, "y");
    EXPECT_EQ(Parsed({"status", "-", "--signature=QWERT"}).files, std::vector<std::string>{"-"});

    EXPECT_EQ(Parsed({"--version"}).command, Command::Version);
    EXPECT_EQ(Parsed({"encode", "a", "--help"}).command, Command::Help);
}

TEST(CliOptions, OutputNames)
{
    EXPECT_EQ(cli::DefaultOutputName(Command::Encode, "a.txt"), "a.txt.Crypto");
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, "a.txt.Crypto"), "a.txt");
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, "a.txt.crypto"), "");  // case matters, as in the window
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, ".Crypto"), "");
    // A file called ".Crypto" needs -o; a directory part is not a file.
    std::string error;
    EXPECT_FALSE(ParseArguments({"decode", "dir/.Crypto"}, &error));
    EXPECT_TRUE(ParseArguments({"decode", "-o", "x", "dir/.Crypto"}, &error)) << error;
    EXPECT_FALSE(ParseArguments({"encode", "dir/"}, &error));
    EXPECT_FALSE(ParseArguments({"encode", "-o", "dir/", "a"}, &error));
}

TEST(CliOptions, PrintableEscapesWhatWouldBreakALine)
{
    EXPECT_EQ(cli::Printable("Ann"), "Ann");
    EXPECT_EQ(cli::Printable(std::string("a\nb\0c\x7f\\\xe9", 8)), "a\\nb\\x00c\\x7f\\\\\xe9");
}

}  // namespace
