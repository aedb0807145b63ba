/*
 * Checks the manifest of a release from folder to signed text. ofFolder describes the regular
 * files with size and SHA-256 and reads the versions; serialize and parse carry this through text,
 * where a malformed line refuses the whole. DigestBuilder does the hashing piece by piece, and
 * describeFile must agree with it. Signatures cover the manifest's text, not its parsed entries,
 * so a single added blank breaks them.
 */
#include "manifest.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// A file that cannot be described gives an empty string, which fails the comparison instead of
// dereferencing nothing.
std::string sha256Hex(const std::filesystem::path& file)
{
    auto e = describeFile(file);
    return e ? toHex(e->sha256.data(), e->sha256.size()) : "";
}

}  // namespace

TEST(Manifest, DescribesEveryRegularFileOfAReleaseWithItsVersions)
{
    TempDir dir;
    EXPECT_THROW(Manifest::ofFolder(dir.path()), std::runtime_error);  // a release names its versions
    writeFile(dir / "Version.INI", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n");
    writeFile(dir / "abc.ini", "abc");
    writeFile(dir / "bin" / "a.dll", "");
    writeFile(dir.path() / u8"药品 目录" / u8"说明.txt", "x");
    // A manifest and signature left from an earlier run must not be listed: the manifest cannot
    // hold its own digest, and the signature is made after it.
    writeFile(dir / kManifestFile, "old");
    writeFile(dir / kSignatureFile, "old");
    // Links, where the system makes them, are no part of a release.
    makeLink(dir / "abc.ini", dir / "link");
    makeLink(dir / "bin", dir / "bin-link", true);

    Manifest m = Manifest::ofFolder(dir.path());
    std::vector<std::string> paths;
    for (const auto& [path, entry] : m.entries()) paths.push_back(path);
    // The paths come in byte order, capitals before small letters and non-ASCII names last, with
    // forward slashes on every system.
    EXPECT_EQ(paths, (std::vector<std::string>{"Version.INI", "abc.ini", "bin/a.dll", "药品 目录/说明.txt"}));
    // SHA-256 of "abc" and of nothing, the standard's own examples.
    EXPECT_EQ(sha256Hex(dir / "abc.ini"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(dir / "bin" / "a.dll"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(m.find("abc.ini")->size, 3);
    EXPECT_EQ(describeFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(m.versions(), (VersionPair{3, 9}));

    std::string text = m.serialize();
    // The versions stand on the second line, so the signature covers them as well.
    EXPECT_TRUE(text.starts_with(std::string(kManifestHeader) + "\nversions 3 9\n"));
    auto parsed = Manifest::parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->entries(), m.entries());
    EXPECT_EQ(parsed->versions(), (VersionPair{3, 9}));
    EXPECT_EQ(parsed->find("bin/A.dll"), nullptr);  // paths are exact
}

TEST(Manifest, DigestIsTheSameHoweverTheBytesArrive)
{
    // The standard's million "a", whole and in pieces that cross the hash's
    // 64-byte blocks and the file reader's buffer, from memory and from a file.
    const std::string million(1000000, 'a');
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    // Pieces of 63 and 65 bytes shift against the 64-byte blocks at each step, so a block is
    // filled from different offsets. The last piece is shorter: 63 goes 15873 times into 1000000
    // and leaves one byte, which substr cuts to fit.
    for (std::size_t piece : {std::size_t{1000000}, std::size_t{63}, std::size_t{65}, std::size_t{4099}}) {
        DigestBuilder digest;
        for (std::size_t at = 0; at < million.size(); at += piece)
            digest.add(std::string_view(million).substr(at, piece));
        ManifestEntry entry = digest.finish();
        EXPECT_EQ(toHex(entry.sha256.data(), entry.sha256.size()), expected) << piece;
        EXPECT_EQ(entry.size, 1000000);
    }
    TempDir dir;
    // The tail makes 3000004 bytes, so the last read is unlikely to fill a buffer, and a lost or
    // repeated end would change the digest.
    std::string large = million + million + million + "tail";  // more than one read of the file
    writeFile(dir / "large.bin", large);
    DigestBuilder whole;
    whole.add(large);
    EXPECT_EQ(describeFile(dir / "large.bin"), whole.finish());
    EXPECT_EQ(describeFile(dir.path()), std::nullopt);  // a folder is no file
}

TEST(Manifest, RejectsTextThatIsNoManifest)
{
    // A digest of 64 hex digits, a blank, the size, a blank and the path. Below, substr(0, 65)
    // keeps the digest and its blank so that a bad size or an empty path can follow.
    const std::string line =
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 version.ini\n";
    const std::string header = std::string(kManifestHeader) + "\nversions 3 9\n";
    EXPECT_TRUE(Manifest::parse(header + line).has_value());
    // A manifest with versions but no files is valid.
    EXPECT_TRUE(Manifest::parse(header).has_value());
    // The first form, without versions, still reads.
    auto unversioned = Manifest::parse(std::string(kManifestHeaderUnversioned) + "\n" + line);
    ASSERT_TRUE(unversioned.has_value());
    EXPECT_EQ(unversioned->versions(), std::nullopt);
    EXPECT_EQ(unversioned->find("version.ini")->size, 3);
    const std::string bare = std::string(kManifestHeader) + "\n";
    // Among the refused: a missing or unknown header, the same path twice, a missing or malformed
    // versions line, a short digest, and a size that is negative or has a letter after it.
    for (const std::string& text :
         {std::string(), line, "OTHER 1\n" + line, header + line + line, bare + line, bare + "versions 3\n",
          bare + "versions 3 x\n", bare + "versions 3 9 1\n",
          header + line.substr(0, line.size() - 1),  // no final line break
          header + "ba78 3 version.ini\n", header + line.substr(0, 65) + "-3 version.ini\n",
          header + line.substr(0, 65) + "3x version.ini\n", header + line.substr(0, 65) + "3 \n",
          header + line.substr(0, 64) + "\n"})
        EXPECT_FALSE(Manifest::parse(text).has_value()) << text;
}

TEST(Manifest, SignatureCoversEveryByteAndOnlyItsKey)
{
    auto [pk, sk] = makeKeyPair();
    auto [otherPk, otherSk] = makeKeyPair();
    // The signature is made over plain text, so a header alone is enough here.
    const std::string text = std::string(kManifestHeader) + "\n";
    std::string signature = signManifest(text, sk);
    EXPECT_EQ(signature.size(), 129u);
    EXPECT_TRUE(signatureValid(text, signature, pk));
    // Blanks around the signature do not matter, while the next check shows that one more blank in
    // the signed text does.
    EXPECT_TRUE(signatureValid(text, "  " + signature, pk));
    EXPECT_FALSE(signatureValid(text + " ", signature, pk));
    EXPECT_FALSE(signatureValid(text, signature, otherPk));
    EXPECT_FALSE(signatureValid(text, signManifest(text, otherSk), pk));
    std::string flipped = signature;
    // Swaps one hex digit for another, so the signature still decodes and fails only when checked
    // against the text.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_FALSE(signatureValid(text, flipped, pk));
    EXPECT_FALSE(signatureValid(text, "", pk));
    // Cut short, the signature must be refused, not filled up.
    EXPECT_FALSE(signatureValid(text, signature.substr(0, 100), pk));

    EXPECT_EQ(parsePublicKey(toHex(pk.data(), pk.size())), pk);
    // A key read from a file may end in a line break.
    EXPECT_EQ(parsePublicKey(toHex(pk.data(), pk.size()) + "\n"), pk);
    EXPECT_EQ(parsePublicKey(toHex(pk.data(), 31)), std::nullopt);
    // With zz the text has the full 64 characters, so the length passes and the two letters that
    // are no hex digits must be noticed.
    EXPECT_EQ(parsePublicKey("zz" + toHex(pk.data(), 31)), std::nullopt);
    EXPECT_EQ(parseSecretKey(toHex(sk.data(), sk.size())), sk);
}
