// The argument parser and the small helpers of veilbox-cli, called directly.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include "cli/Cli.h"

using cli::Command;
using cli::ParseArguments;

namespace {

// Parses arguments the caller expects to be accepted. A refusal is recorded as a failure with the
// parser's own message, and default Options are returned so that the calling test can go on;
// mismatches reported after that come from the refusal. Tests that expect a refusal call
// ParseArguments directly.
cli::Options Parsed(const std::vector<std::string>& args)
{
    std::string error;
    const auto o = ParseArguments(args, &error);
    EXPECT_TRUE(o.has_value()) << error;
    return o.value_or(cli::Options{});
}

TEST(CliOptions, EverySpellingOfAnOptionReachesItsField)
{
    // One call mixes the spellings: "-efq" bundles three flags, "-oout" has its value attached,
    // "--backup=bk/" uses an equals sign, and "--owner" takes the next argument. "a" must be left
    // as the single file, so no option may swallow it or leave its own value behind.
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
    // "-e.Crypto" comes after "--", so it must land in files and not be read as -e with more
    // letters behind it.
    EXPECT_FALSE(o.enhanced);
    EXPECT_EQ(o.files, (std::vector<std::string>{"x.Crypto", "-e.Crypto"}));
    EXPECT_EQ(Parsed({"decode", "x.Crypto", "--output", "y"}).output, "y");
    EXPECT_EQ(Parsed({"status", "./-", "--signature=QWERT"}).files, std::vector<std::string>{"./-"});
    EXPECT_EQ(Parsed({"decode", "--password-fd", "0", "x.Crypto"}).passwordFd, 0);
    o = Parsed({"keygen", "-y", "id.txt"});
    EXPECT_TRUE(o.publicKeys);
    EXPECT_EQ(o.files, std::vector<std::string>{"id.txt"});
    EXPECT_TRUE(Parsed({"keygen", "--public"}).publicKeys);
    // Options may come before the command too.
    EXPECT_EQ(Parsed({"-q", "encode", "a"}).command, Command::Encode);

    EXPECT_EQ(Parsed({"--version"}).command, Command::Version);
    // Asking for the version or the help replaces a command that was already read.
    EXPECT_EQ(Parsed({"encode", "a", "-V"}).command, Command::Version);
    EXPECT_EQ(Parsed({"encode", "a", "--help"}).command, Command::Help);
}

TEST(CliOptions, HelpListsEveryOptionOnce)
{
    // The option list: from "Options:" to the blank line after it.
    const std::string text = cli::HelpText();
    const std::size_t from = text.find("Options:\n");
    ASSERT_NE(from, std::string::npos);
    // Without a blank line after the list, find gives npos, and npos - from is still more than
    // what is left, so substr stops at the end of the text.
    const std::string help = text.substr(from, text.find("\n\n", from) - from);
    const std::vector<std::string> names = {"output",    "enhanced", "owner",   "security",      "backup",
                                            "signature", "offset1",  "offset2", "force",         "quiet",
                                            "password-file", "password-fd", "passphrase-fd", "help", "version"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Each name, not followed by more of a longer name.
        int count = 0;
        for (std::size_t at = help.find("--" + name); at != std::string::npos; at = help.find("--" + name, at + 1)) {
            // A name that ends the list has no next character; the space stands in for it, which
            // keeps the index in range and lets the name count.
            const char next = at + 2 + name.size() < help.size() ? help[at + 2 + name.size()] : ' ';
            // A letter, digit or dash means a longer option: "--backup " or "--backup=" would
            // count for "backup", "--backup-dir" would not. The cast is needed because isalnum is
            // undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') ++count;
        }
        EXPECT_EQ(count, 1);
        // And every option the help shows is one the parser takes.
        std::string error;
        std::vector<std::string> args = {"encode", "--" + name};
        // Inserting at index 1 keeps the option last, so the value pushed next follows it: encode
        // --strong --passphrase-fd 3 a.
        if (name == "passphrase-fd") args.insert(args.begin() + 1, "--strong");  // for age files only
        // The six names here are plain flags. The others need a value their own check accepts: a
        // number for the descriptors, five characters for the signature, "x" elsewhere.
        if (name != "enhanced" && name != "security" && name != "force" && name != "quiet" && name != "help" &&
            name != "version")
            args.push_back(name == "password-fd" || name == "passphrase-fd" ? "3" : name == "signature" ? "ABCDE" : "x");
        args.push_back("a");
        EXPECT_TRUE(ParseArguments(args, &error).has_value()) << error;
    }
    // The trailing space keeps "--password-file" and "--password-fd" from matching. The whole help
    // text is searched here, not just the option list.
    EXPECT_EQ(text.find("--password "), std::string::npos);
}

// One column of the option table says which commands take an option; any
// other command refuses it, naming the command and the option.
TEST(CliOptions, EachCommandTakesTheOptionsOfItsColumn)
{
    // The whole message is compared, so a change of wording has to be made here too. A short
    // spelling is refused under its long name: "-r" is reported as "--recipient".
    const struct {
        std::vector<std::string> args;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {{"decode", "--strong", "a.age"}, "decode takes no option \"--strong\": decode follows the file"},
        {{"decode", "-r", "age1x", "a.age"}, "decode takes no option \"--recipient\": decode follows the file"},
        {{"decode", "-a", "a.age"}, "decode takes no option \"--armor\": decode follows the file"},
        {{"upgrade", "-e", "a.Crypto"},
         "upgrade takes no option \"--enhanced\": it writes an age file, which has no layers and no owner"},
        {{"upgrade", "--owner", "Ann", "a.Crypto"},
         "upgrade takes no option \"--owner\": it writes an age file, which has no layers and no owner"},
        {{"status", "-f", "a"}, "status takes no option \"--force\""},
        {{"status", "--password-file", "pw", "a"}, "status takes no option \"--password-file\""},
        {{"keygen", "--armor"}, "keygen takes no option \"--armor\" (only -o, --pq, -y and --passphrase-fd)"},
        {{"keygen", "-q", "-o", "k"}, "keygen takes no option \"--quiet\" (only -o, --pq, -y and --passphrase-fd)"},
        {{"status", "--signature", "ABCDE", "a"}, nullptr},
        {{"keygen", "-o", "k"}, nullptr},
        {{"upgrade", "-a", "-i", "id", "--signature", "ABCDE", "a.Crypto"}, nullptr},
        {{"decode", "-i", "id", "-e", "a.Crypto"}, nullptr},
    };
    for (const auto& c : cases) {
        // The trace reads args[1], so a case needs at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string error;
        const bool taken = ParseArguments(c.args, &error).has_value();
        EXPECT_EQ(taken, c.refusal == nullptr) << error;
        if (c.refusal) {
            EXPECT_EQ(error, c.refusal);
        }
    }
}

TEST(CliOptions, OutputNames)
{
    EXPECT_EQ(cli::DefaultOutputName(Command::Encode, "a.txt"), "a.txt.Crypto");
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, "a.txt.Crypto"), "a.txt");
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, "a.txt.crypto"), "");  // case matters, as in the window
    // Taking the ending off leaves nothing, and the empty string says that no name can be derived.
    EXPECT_EQ(cli::DefaultOutputName(Command::Decode, ".Crypto"), "");
    // A file called ".Crypto" needs -o; a directory part is not a file.
    std::string error;
    EXPECT_FALSE(ParseArguments({"decode", "dir/.Crypto"}, &error));
    EXPECT_TRUE(ParseArguments({"decode", "-o", "x", "dir/.Crypto"}, &error)) << error;
    EXPECT_FALSE(ParseArguments({"encode", "dir/"}, &error));
    EXPECT_FALSE(ParseArguments({"encode", "-o", "dir/", "a"}, &error));
}

TEST(CliOptions, TextsBecomeLatin1OneByteACharacter)
{
    // The conversions below follow LC_CTYPE, so without this locale the rest would test something
    // else; hence ASSERT. The setting holds for the whole process until it is changed further
    // down.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::string problem;
    EXPECT_EQ(cli::LocaleToLatin1("p\xc3\xa4ss", &problem), std::string("p\xe4ss"));
    // U+00FF is the last character Latin-1 has, so this is the upper edge of what converts.
    EXPECT_EQ(cli::LocaleToLatin1("\xc3\xbf\xc2\xa0", &problem), std::string("\xff\xa0"));
    EXPECT_FALSE(cli::LocaleToLatin1("ab\xe2\x82\xac", &problem));  // the euro sign
    // Characters are counted from 1, not bytes: a, b, then the euro sign, whose three bytes are
    // one character.
    EXPECT_NE(problem.find("character 3 is outside Latin-1"), std::string::npos) << problem;
    EXPECT_FALSE(cli::LocaleToLatin1("a\xc3", &problem));  // cut short
    EXPECT_NE(problem.find("not text in the locale's encoding"), std::string::npos) << problem;

    // Owner, offsets and signature are stored as Latin-1 and counted in
    // characters.
    const cli::Options o = Parsed({"encode", "--owner", "J\xc3\xb6rg", "--offset1", "\xc3\xa9\xc3\xa9",
                                   "--signature", "\xc3\x85" "BCDE", "a"});
    EXPECT_EQ(o.owner, std::string("J\xf6rg"));
    EXPECT_EQ(o.offset1, std::string("\xe9\xe9"));
    // The literal is split because a hex escape takes in the hex digits that follow it, and B, C,
    // D and E are hex digits.
    EXPECT_EQ(o.signature, std::string("\xc5" "BCDE"));
    // Five characters in six bytes make a signature; six characters do not.
    std::string error;
    EXPECT_FALSE(ParseArguments({"encode", "--signature", "\xc3\x85" "BCDEF", "a"}, &error));

    // Shown back in the locale's encoding, controls escaped.
    EXPECT_EQ(cli::Latin1ForDisplay("J\xf6rg\n\x85\\"), "J\xc3\xb6rg\\n\\x85\\\\");
    // The C locale cannot show the o-umlaut, so it comes out as an escape instead.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(cli::Latin1ForDisplay("J\xf6rg"), "J\\xf6rg");
}

TEST(CliOptions, PrintableEscapesWhatWouldBreakALine)
{
    EXPECT_EQ(cli::Printable("Ann"), "Ann");
    // The length of 8 is needed because the text holds a NUL, where the plain constructor would
    // stop after "a\nb". The byte 0xe9 passes through unchanged.
    EXPECT_EQ(cli::Printable(std::string("a\nb\0c\x7f\\\xe9", 8)), "a\\nb\\x00c\\x7f\\\\\xe9");
}

}  // namespace
