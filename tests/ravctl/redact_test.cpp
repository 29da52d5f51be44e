// Redaction: a machine with an identity of every kind, which is looked for in every byte of what is given away.

#include <zlib.h>

#include "ravctl/tool_machine.h"
#include "ravctl/tree/redact/redact_entries.h"
#include "ravctl/tree/redact/redactor.h"

using ravctl::CapturedEntry;
using ravctl::EntryType;
using ::testing::HasSubstr;

namespace {

// The first spelling stands where the machine tells it; the others anywhere else.
struct Identity {
  const char* source;  // the file that tells it, "" when every place does
  std::string told;    // its content
  CommandLine spellings;
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes)
    text += static_cast<char>(byte);
  return text;
}

const std::vector<Identity> kIdentities = {
    {"sys/firmware/dmi/tables/DMI", SecretSmbios().Bytes(), "SGH512XK7Q sgh512xk7q '53 47 48 35 31 32 58 4b 37 51'"},
    {"", "", "PFE77Z0012345"},
    {"", "", "INV-0042-7 inv_0042_7 INV00427"},
    {"", "", "3F1A09C7"},
    {"", "",
     "01020304-0506-0708-090a-0b0c0d0e0f10 0102030405060708090a0b0c0d0e0f10 0102030405060708090A0B0C0D0E0F10 "
     "04030201-0605-0807-090a-0b0c0d0e0f10 '04 03 02 01 06 05 08 07 09 0a 0b 0c 0d 0e 0f 10'"},
    {"sys/class/net/eth7/address", "a0:36:9f:12:34:56\n",
     "a0:36:9f:12:34:56 A0-36-9F-12-34-56 a0369f123456 A0369F123456 a036.9f12.3456 'a0 36 9f 12 34 56' a0369f-123456 "
     "'0xa0, 0x36, 0x9f, 0x12, 0x34, 0x56' enxa0369f123456 'a0369f12 3456'"},
    {"sys/class/net/eth8/address", "00:11:22:33:44:55\n", "00:11:22:33:44:55 001122334455 0011.2233.4455"},
    {"sys/class/fc_host/host7/port_name", "0x5001438012345678\n",
     "0x5001438012345678 5001438012345678 50:01:43:80:12:34:56:78 naa.5001438012345678 '50014380 12345678'"},
    {"", "", "naa.600508b1001c4d7a8b9c0d1e2f304152 600508B1001C4D7A8B9C0D1E2F304152"},
    {"sys/devices/nvme/nvme0/serial", "S4GENX0N77  \n", "S4GENX0N77 s4genx0n77"},
    {"sys/devices/sda/device/vpd_pg80", Bytes({0, 0x80, 0, 16}) + "  WD-77-0815XY  ",
     "WD-77-0815XY wd_77_0815xy WD770815XY"},
    {"run/udev/data/b8:0", "S:disk\nE:ID_SERIAL=RAVEN_UDEV99231\nE:ID_SERIAL_SHORT=UDEV99231\n", "UDEV99231"},
    {"etc/hosts.ini", "gateway 10.20.30.44:3172\n", "10.20.30.44 0x0a141e2c 2c1e140a"},
    {"etc/peer.ini", "peer fe80::abcd:efab:cdef%eth0\n",
     "fe80::abcd:efab:cdef FE80:0:0:0:0:ABCD:EFAB:CDEF fe80:0000:0000:0000:0000:abcd:efab:cdef "
     "fe800000000000000000abcdefabcdef"},
    {"ravctl/inventory-drives.json", nlohmann::json{{"serial", "ASKED  X7/77120Q"}}.dump(1) + "\n",
     "'ASKED  X7/77120Q' askedx777120q"},
    {"etc/fstab",
     "fileserver7.corp.example:/export /mnt nfs rw 0 0\n//winbox/share /w cifs rw 0 0\nLABEL=archive-of-jane /x ext4\n",
     "fileserver7 FILESERVER7.corp.example corp.example"},
    {"", "", "winbox archive-of-jane"},
    {"", "", "471147"},  // the name of the host
    {"etc/pelrix/registry", "[HKEY_LOCAL_MACHINE]\nShelfSerial=s=PN 0031X77\nHostName=s=console9\n\n\n",
     "'PN 0031X77' pn-0031x77 PN0031X77 console9"},
    {"etc/target.ini", "iqn.2003-01.org.san.box:sn.f0e1d2c3\nhttps://jane:pa55word@intra-web.corp/x\n",
     "org.san.box:sn.f0e1d2c3 jane pa55word intra-web"},
    {"etc/drives.ini",
     "{\"serial_number\": \"DRIVE-88231\", \"sn\":\"QQ77123\"} <SerialNumber>XML554433</SerialNumber>\n"
     "<Disk SerialNo=\"ATTR99887\"/> SN=EQ112233 serial WORD44556 ChassisSN=CH665544 /dev/disk/by-id/ata-X_BYID7766-part1 "
     "PARTUUID=abcd1234-01\n",
     "DRIVE-88231 drive88231 QQ77123 XML554433 ATTR99887 EQ112233 WORD44556 CH665544 BYID7766 abcd1234-01"},
};

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned char>(byte));
    text += pair;
  }
  return text;
}

std::string Wide(const std::string& text) {
  std::string wide;
  for (const char character : text)
    wide += std::string{character, '\0'};
  return wide;
}

std::string Gzip(std::string text, bool isPacking) {
  z_stream stream{};
  std::string result(isPacking ? text.size() + 1000 : size_t{1} << 22, '\0');
  EXPECT_EQ(isPacking ? deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) : inflateInit2(&stream, 31),
            Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(text.data());
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(result.data());
  stream.avail_out = static_cast<uInt>(result.size());
  EXPECT_EQ(isPacking ? deflate(&stream, Z_FINISH) : inflate(&stream, Z_FINISH), Z_STREAM_END);
  result.resize(result.size() - stream.avail_out);
  isPacking ? deflateEnd(&stream) : inflateEnd(&stream);
  return result;
}

CapturedEntry File(std::string path, std::string content) {
  CapturedEntry entry{.path = std::move(path), .content = std::move(content)};
  entry.size = entry.content.size();
  return entry;
}

// Each spelling in each kind of place.
std::vector<CapturedEntry> Machine() {
  std::string text, trace, registry = "[HKEY_LOCAL_MACHINE]\n";
  std::vector<CapturedEntry> entries;
  nlohmann::json answers;
  for (const Identity& identity : kIdentities) {
    if (*identity.source != '\0') entries.push_back(File(identity.source, identity.told));
    for (const std::string& spelling : identity.spellings) {
      text += "at " + spelling + " and <a>" + spelling + "</a>{\"a\":\"" + spelling + "\"} https://" + spelling +
              ":80/" + spelling + "?x=" + spelling + ";k_" + spelling + "_\n";
      answers.push_back({{"address", spelling + "/64"}});
      trace += "2026-01-02 03:04:05.000 [0000ABCD] !ravd          it is " + spelling + " (" + spelling + ")\n";
      registry += "Text=s=" + spelling + "\nBytes=b=ff " + Hex(spelling) + "00 \nWide=b=" + Hex(Wide(spelling)) + "\n";
      if (spelling.find('/') != std::string::npos) continue;
      entries.push_back(File("vmfs/" + spelling + "/size", ""));
      entries.push_back({.path = "vmfs/link" + std::to_string(entries.size()),
                         .type = EntryType::kLink,
                         .content = "../" + spelling});
    }
  }
  trace +=
      "53474835 3132584b 37510000\n00000010: 5347 4835 3132 584b  SGH512XK\n| 0x53,0x47,0x48,0x35,0x31 SGH51\n"
      "0000000000000020  37 51 00 00  7Q\n5347483531325841 0000000000003751\n53474835313258\n";
  entries.push_back(File("etc/some.ini", text));
  entries.push_back(File("ravctl/net-list.json", answers.dump(1) + "\n"));
  entries.push_back(File("proc/77/environ", "QN_HOSTNAME=console9" + std::string(1, '\0') + text));
  entries.push_back(File("etc/pelrix/registry.old", registry + "Mac=b=a0 36 9f 12 34 56 \nIp=b=a 14 1e 2c\n\n"));
  entries.push_back(File("proc/interrupts", "24: 1 2 enxa0369f123456-rx-0\n25: 471147 0 eth0\n"));
  entries.push_back(File("var/log/pelrix/log.ravd", trace));
  entries.push_back(File("var/log/pelrix/log.ravd_i.gz", Gzip(trace, true)));
  return entries;
}

std::string Everything(const std::vector<CapturedEntry>& entries) {
  std::string all;
  for (const CapturedEntry& entry : entries) {
    all += entry.path + "\n";
    if (!entry.path.starts_with("proc/interrupts")) {
      all += (entry.path.ends_with(".gz") ? Gzip(entry.content, false) : entry.content) + "\n";
    }
  }
  return all;
}

}  // namespace

TEST(Redact, NoSpellingOfAnIdentityIsLeftAnywhere) {
  std::vector<CapturedEntry> entries = Machine();
  const std::vector<CapturedEntry> before = entries;
  std::vector<ravctl::Uncaptured> missing = {{"/x/enxa0369f123456", "no"}};
  ravctl::BundleOrigin origin{.host = "471147", .kernel = ""};
  ravctl::RedactAll(entries, missing, origin);
  ASSERT_EQ(entries.size(), before.size());
  const std::string all = Lower(Everything(entries) + missing[0].path + origin.host);
  for (const Identity& identity : kIdentities) {
    for (const std::string& spelling : identity.spellings) {
      EXPECT_EQ(all.find(Lower(spelling)), std::string::npos) << spelling;
      EXPECT_EQ(all.find(Lower(Hex(spelling))), std::string::npos) << spelling << " as bytes";
      EXPECT_EQ(all.find(Lower(Hex(Wide(spelling)))), std::string::npos) << spelling << " as wide characters";
    }
  }
  for (const char* piece : {"svc4711tag", "sgh51", "5347 4835", "53474835", "0a 14 1e 2c", "37 51 00"})
    EXPECT_EQ(all.find(piece), std::string::npos) << piece;
  EXPECT_EQ(all.find(Bytes({4, 3, 2, 1, 6, 5, 8, 7})), std::string::npos);
  for (size_t at = 0; at < entries.size(); ++at) {
    EXPECT_EQ(entries[at].path.size(), before[at].path.size());
    if (entries[at].type != EntryType::kFile) continue;
    EXPECT_EQ(entries[at].size, entries[at].content.size());
    if (!entries[at].path.ends_with(".gz") && before[at].path != "etc/pelrix/registry.old") {
      EXPECT_EQ(entries[at].size, before[at].size) << before[at].path;
    }
  }
  EXPECT_THAT(all, HasSubstr("perch 2"));
  EXPECT_THAT(all, HasSubstr("2026-01-02 03:04:05.000 [0000abcd] !ravd          it is "));
}

TEST(Redact, EqualIdentitiesHaveEqualTokens) {
  ravctl::Redactor redactor;
  std::string text =
      "a0:36:9f:12:34:56 A0369F123456 fe80::ab0d fe80:0:0:0:0:0:0:ab0d dead::beef 10.1.2.3 10.1.2.3/24 "
      "naa.600508b1001c4d7a8b9c0d1e2f304152 3600508b1001c4d7a8b9c0d1e2f304152";
  redactor.Learn(text);
  const size_t size = text.size();
  redactor.Text(text);
  ASSERT_EQ(text.size(), size);
  std::istringstream words(text);
  std::string mac, bare, shortened, whole, other, address, net, wwn, multipath;
  words >> mac >> bare >> shortened >> whole >> other >> address >> net >> wwn >> multipath;
  std::erase(mac, ':');
  EXPECT_EQ(mac, Lower(bare));
  EXPECT_EQ(mac.substr(0, 2), "02");
  EXPECT_EQ(whole.substr(0, 18), shortened.substr(0, 4) + ":0:0:0:0:0:0:" + shortened.substr(6, 1)) << text;
  EXPECT_EQ(whole.substr(17), shortened.substr(6)) << text;
  EXPECT_EQ(address + "/24", net) << text;
  EXPECT_EQ("3" + wwn.substr(4), multipath);
}

TEST(Redact, WhatIsNoIdentityStays) {
  std::istringstream texts(
      "2026-01-02 10:11:12.345|0000:17:00.0|CRegistry::Face|::Add|v1.2.3.4|1.2.3.4.5|255.255.255.0|::1|00:00:00:00:00:00|"
      "ff:ff:ff:ff:ff:ff|0x00007ffd12345678|0x7ffd12345678|123456789012|00000000-00000fff : Reserved|12:34:56:78:9a|"
      "00000000-0000-0000-0000-000000000000|0:2:0:0|Serial Number: To be filled by O.E.M.|serial=none|"
      "QN_HOSTNAME=NotSet|user=root|Host: scsi0 Id: 00");
  for (std::string text; std::getline(texts, text, '|');) {
    ravctl::Redactor redactor;
    std::string changed = text;
    redactor.Learn(changed);
    redactor.Text(changed);
    EXPECT_EQ(changed, text);
  }
  // Numbers are no host in a file that is full of them.
  std::vector<CapturedEntry> entries = {File("proc/iomem", "380000000000-3807ffffffff : PCI Bus 0000:17\n"),
                                        File("proc/stat", "cpu  4711 5001438012345678\n"),
                                        File("ravctl/net-list.json", nlohmann::json{{"rx", 4711}}.dump(1) + "\n"),
                                        File("var/run/ravd.pid", "4711\n")};
  const std::vector<CapturedEntry> before = entries;
  std::vector<ravctl::Uncaptured> missing;
  ravctl::BundleOrigin origin{.host = "4711", .kernel = ""};
  ravctl::RedactAll(entries, missing, origin);
  for (size_t at = 0; at < entries.size(); ++at)
    EXPECT_EQ(entries[at].content, before[at].content);
}

TEST(Redact, ADamagedPackedTraceIsLeftOutWithAWord) {
  const std::string packed = Gzip("serial SGH512XK7Q\n", true);
  const std::string mebibyte = Gzip(std::string(1 << 20, '\0'), true);
  std::string changed = packed;
  changed[changed.size() - 6] ^= 1;  // its check sum
  std::string large;
  for (int part = 0; part <= 256; ++part)
    large += mebibyte;
  std::vector<CapturedEntry> entries = {
      File("l/log.a.gz", packed),          File("l/log.b.gz", packed.substr(0, packed.size() - 9)),
      File("l/log.c.gz", changed),         File("l/log.d.gz", packed + "rest"),
      File("l/log.e.gz", packed + packed), File("l/log.f.gz", large)};
  std::vector<ravctl::Uncaptured> missing;
  ravctl::BundleOrigin origin;
  ravctl::RedactAll(entries, missing, origin);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(Gzip(entries[0].content, false).size(), 18U);
  EXPECT_EQ(Gzip(entries[1].content, false).size(), 36U);
  ASSERT_EQ(missing.size(), 4U);
  for (size_t at = 0; at < 3; ++at)
    EXPECT_EQ(missing[at].reason, "it is damaged, so that it cannot be redacted") << missing[at].path;
  EXPECT_EQ(missing[3].path, "/l/log.f.gz");
  EXPECT_THAT(missing[3].reason, HasSubstr("too large"));
}
