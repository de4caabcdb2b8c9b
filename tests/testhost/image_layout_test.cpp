// Reads the built stand-in game's file and checks every fixed place of its
// image: the import slots at their RVAs, each called by FF 15 through the
// slot, the two calls with fixed return addresses, the two E8 calls and
// their targets, and the instruction bytes at the three code places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Call instructions hold absolute addresses, that is this base plus the RVA. Slot 0x20E0BC appears
// in code as 0x60E0BC, stored as BC E0 60 00.
constexpr uint32_t kImageBase = 0x00400000;

// Places a section both in memory (rva, virtualSize) and in the file (fileOffset, fileSize). The
// two sizes can differ: memory may go on with zeros that the file does not store, and file data
// may be padded.
struct Section {
    std::string name;
    uint32_t rva, virtualSize, fileOffset, fileSize, flags;
};

constexpr uint32_t kExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kWrite = 0x80000000;    // IMAGE_SCN_MEM_WRITE

// Keeps the raw file in memory and translates RVAs to file positions; nothing is mapped or run.
// Pointers from At and SectionAt point into its vectors, so they last only as long as the image.
class Image {
public:
    // Succeeds only when the whole file was read and its headers were accepted.
    bool Load(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        bytes_.resize(static_cast<size_t>(size));
        bool ok = std::fread(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
        std::fclose(f);
        return ok && Parse();
    }

    uint32_t imageBase = 0, dllCharacteristics = 0, machine = 0;
    std::vector<Section> sections;

    // Uses the larger of the two sizes, so an address in a zero-filled tail still finds its
    // section. At is stricter and wants bytes that the file really has.
    const Section* SectionAt(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.rva && rva < s.rva + std::max(s.virtualSize, s.fileSize)) return &s;
        return nullptr;
    }
    // The file bytes at an RVA, or null when they lie outside the file.
    const uint8_t* At(uint32_t rva, uint32_t length) const {
        const Section* s = SectionAt(rva);
        if (!s || rva + length > s->rva + s->fileSize) return nullptr;
        // With a section at RVA 0x1000 stored at offset 0x400, RVA 0x1010 is found at offset
        // 0x410.
        return bytes_.data() + s->fileOffset + (rva - s->rva);
    }
    // RVA of a symbol of the COFF symbol table, or 0.
    uint32_t Symbol(const std::string& name) const {
        // Symbol records are 18 bytes each, and the string table follows directly after the last
        // one.
        for (uint32_t i = 0; i < symbolCount_; ++i) {
            const uint8_t* e = bytes_.data() + symbolTable_ + 18 * i;
            std::string n;
            // Four zero bytes mark a long name, kept in the string table at the offset in the next
            // four bytes. A short name stands in the record itself and has no terminator when it
            // fills all 8 bytes.
            if (Get32(e) == 0) {
                n = reinterpret_cast<const char*>(bytes_.data() + symbolTable_ + 18 * symbolCount_ +
                                                  Get32(e + 4));
            } else {
                n.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
            }
            // Section numbers count from 1. Zero and negative numbers mark undefined, absolute and
            // debugging symbols, which have no place in a section. For the others the value is an
            // offset into the section.
            const int16_t sectionNumber = static_cast<int16_t>(Get16(e + 12));
            if (n == name && sectionNumber > 0 && static_cast<size_t>(sectionNumber) <= sections.size())
                return sections[sectionNumber - 1].rva + Get32(e + 8);
            // Auxiliary records have the same size but another layout, so they must be stepped
            // over rather than read as symbols.
            i += e[17];  // auxiliary records
        }
        return 0;
    }
    // RVAs of every "FF 15 <VA of slot>" in executable sections.
    std::vector<uint32_t> IndirectCallsThrough(uint32_t slotRva) const {
        std::vector<uint32_t> at;
        const uint32_t va = kImageBase + slotRva;
        for (const Section& s : sections) {
            if (!(s.flags & kExecute)) continue;
            const uint8_t* p = bytes_.data() + s.fileOffset;
            // Compares at every byte offset instead of decoding instructions, so a match does not
            // depend on where an instruction starts. The bound keeps all six bytes inside the
            // section's file data.
            for (uint32_t i = 0; i + 6 <= s.fileSize; ++i)
                if (p[i] == 0xFF && p[i + 1] == 0x15 && Get32(p + i + 2) == va)
                    at.push_back(s.rva + i);
        }
        return at;
    }

    // Names of every function the import directory lists, as "dll!name".
    std::vector<std::string> ImportedFunctions() const {
        std::vector<std::string> names;
        // Descriptors are 20 bytes each. An import RVA of 0 skips the loop and gives an empty
        // list.
        for (uint32_t d = importRva_; d != 0; d += 20) {
            const uint8_t* desc = At(d, 20);
            if (!desc || Get32(desc + 12) == 0) break;  // name RVA 0 ends the table
            const uint8_t* dll = At(Get32(desc + 12), 1);
            // Prefers the lookup table and falls back to the address table when a descriptor has
            // none.
            const uint32_t lookup = Get32(desc) ? Get32(desc) : Get32(desc + 16);
            for (uint32_t t = lookup; t != 0; t += 4) {
                const uint8_t* thunk = At(t, 4);
                if (!thunk || Get32(thunk) == 0) break;
                if (Get32(thunk) & 0x80000000u) continue;  // by ordinal
                // Skips the two-byte hint that stands before the name.
                const uint8_t* hint = At(Get32(thunk) + 2, 1);
                if (dll && hint)
                    names.push_back(std::string(reinterpret_cast<const char*>(dll)) + "!" +
                                    reinterpret_cast<const char*>(hint));
            }
        }
        return names;
    }

    // Reads little-endian bytes at any alignment. The top byte is widened to unsigned first, since
    // shifting 0x80 or more by 24 would not fit an int.
    static uint32_t Get32(const uint8_t* p) {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    static uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

private:
    // Follows the headers in file order: the DOS header, the PE signature, the file header, the
    // optional header and then the section table. Each one's position comes from the one before
    // it.
    bool Parse() {
        if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') return false;
        const uint32_t pe = Get32(&bytes_[0x3C]);
        // The 24 bytes are the 4-byte signature and the 20-byte file header.
        if (pe + 24 > bytes_.size() || std::memcmp(&bytes_[pe], "PE\0\0", 4) != 0) return false;
        const uint8_t* fh = &bytes_[pe + 4];
        machine = Get16(fh);
        const uint16_t sectionCount = Get16(fh + 2);
        symbolTable_ = Get32(fh + 8);
        symbolCount_ = Get32(fh + 12);
        const uint16_t optionalSize = Get16(fh + 16);
        const uint8_t* oh = fh + 20;
        imageBase = Get32(oh + 28);
        dllCharacteristics = Get16(oh + 70);
        // In a PE32 optional header the directories start at offset 96 with 8 bytes each, which
        // puts entry 1 at 104. Another header kind leaves 0, and the import list stays empty.
        importRva_ = Get16(oh) == 0x10B ? Get32(oh + 104) : 0;  // PE32 data directory 1
        // The optional header's size is taken from the file header, because the section table
        // starts right behind it.
        const uint8_t* sh = oh + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i, sh += 40) {
            Section s;
            s.name.assign(reinterpret_cast<const char*>(sh), strnlen(reinterpret_cast<const char*>(sh), 8));
            s.virtualSize = Get32(sh + 8);
            s.rva = Get32(sh + 12);
            s.fileSize = Get32(sh + 16);
            s.fileOffset = Get32(sh + 20);
            s.flags = Get32(sh + 36);
            sections.push_back(s);
        }
        // Computed in 64 bits so that a large symbol count cannot wrap round and pass.
        return symbolTable_ + 18ull * symbolCount_ <= bytes_.size();
    }

    std::vector<uint8_t> bytes_;
    uint32_t symbolTable_ = 0, symbolCount_ = 0, importRva_ = 0;
};

class ImageLayout : public ::testing::Test {
protected:
    // Loads the image once for all the tests, which only read it. The pointer is set before
    // loading, so the teardown also frees an image that failed to load.
    static void SetUpTestSuite() {
        const char* bin = std::getenv("MLO_BIN");
        ASSERT_NE(bin, nullptr) << "MLO_BIN names the folder of the built programs";
        image = new Image;
        ASSERT_TRUE(image->Load(std::string(bin) + "/testhost.exe"));
    }
    static void TearDownTestSuite() {
        delete image;
        image = nullptr;
    }
    static Image* image;
};
Image* ImageLayout::image = nullptr;

TEST_F(ImageLayout, IsA32BitImageFixedAtBase0x400000) {
    EXPECT_EQ(image->machine, 0x14Cu);  // i386
    EXPECT_EQ(image->imageBase, kImageBase);
    EXPECT_EQ(image->dllCharacteristics & 0x40u, 0u) << "must not be relocatable (dynamic base)";
}

struct SlotCase {
    uint32_t rva;
    const char* holds;
};
// The names appear in failure messages only; the checks themselves use nothing but the RVAs.
const SlotCase kSlots[] = {
    {0x20E258, "CreateWindowExA"},  {0x20E0B0, "CreateFileA"},
    {0x20E09C, "ReadFile"},         {0x20E06C, "WriteFile"},
    {0x20E2C8, "pause-screen function"}, {0x20E0BC, "end-of-play function"},
    {0x20E2D0, "Direct3DCreate9"},  {0x20E334, "six-argument projection"},
    {0x20E37C, "CoCreateInstance"}, {0x20E0E8, "LoadLibraryW (loader of mlo.dll)"},
};

TEST_F(ImageLayout, EverySlotIsInTheImageAndCalledOnlyByIndirectCalls) {
    for (const SlotCase& c : kSlots) {
        SCOPED_TRACE(c.holds);
        const uint8_t* slot = image->At(c.rva, 4);
        ASSERT_NE(slot, nullptr) << std::hex << c.rva;
        EXPECT_EQ(Image::Get32(slot), 0u) << "filled at start-up, empty in the file";
        EXPECT_FALSE(image->IndirectCallsThrough(c.rva).empty()) << "no FF 15 call through it";
    }
}

TEST_F(ImageLayout, TheSlotFunctionsAreReachedOnlyThroughTheSlots) {
    // A direct import of one of them would let compiled code call it past
    // the slot that the extension replaces.
    const std::vector<std::string> imported = image->ImportedFunctions();
    // With an empty list the loops below would compare nothing and the test would pass.
    ASSERT_FALSE(imported.empty()) << "import directory not found";
    for (const char* name : {"CreateWindowExA", "CreateFileA", "ReadFile", "WriteFile",
                             "Direct3DCreate9", "CoCreateInstance"}) {
        // Compares the part after the "!", so it does not matter which DLL an import is listed
        // under.
        for (const std::string& f : imported)
            EXPECT_NE(f.substr(f.find('!') + 1), name) << f;
    }
}

TEST_F(ImageLayout, TheTwoOpenImportsAreCalledFromTheirReturnAddresses) {
    struct Case {
        uint32_t slot, returnRva;
    };
    // A return address is the call's own address plus its 6 bytes. 810680 - 6 is 0xC5EB2 and
    // 1036002 - 6 is 0xFCEDC, the last two places checked in
    // CodePlacesHoldTheExpectedInstructions.
    for (const Case c : {Case{0x20E0BC, 810680}, Case{0x20E2C8, 1036002}}) {
        SCOPED_TRACE(c.returnRva);
        const std::vector<uint32_t> calls = image->IndirectCallsThrough(c.slot);
        ASSERT_EQ(calls.size(), 1u) << "one call site";
        EXPECT_EQ(calls[0] + 6, c.returnRva);
    }
}

TEST_F(ImageLayout, DataCallsAreNearCallsToTheLoadingAndSavingRoutines) {
    struct Case {
        uint32_t rva;
        const char* target;
    };
    for (const Case c : {Case{0xB98C4, "_LoadProgressRoutine"}, Case{0xB9DF3, "_SaveProgressRoutine"}}) {
        SCOPED_TRACE(c.target);
        const uint8_t* p = image->At(c.rva, 5);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0xE8);
        // The operand counts from the end of the 5-byte call. Unsigned wrap-around handles
        // backward calls as well: an operand of 0xFFFFFFFB, or -5, leads back to the call itself.
        const uint32_t target = c.rva + 5 + Image::Get32(p + 1);
        const uint32_t routine = image->Symbol(c.target);
        ASSERT_NE(routine, 0u) << "symbol table lacks the routine";
        EXPECT_EQ(target, routine);
        const Section* s = image->SectionAt(target);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->flags & kExecute);
    }
}

TEST_F(ImageLayout, CodePlacesHoldTheExpectedInstructions) {
    struct Case {
        uint32_t rva;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0x132583, {0x89, 0x78, 0x04, 0x8B, 0x12}},
        {0x6C470, {0x8B, 0x41, 0x04, 0x8B, 0x50, 0x24, 0x8B, 0x49, 0x08}},
        // the method load, then the call of the loaded method (call eax)
        {0x7D0F, {0x8B, 0x01, 0x8B, 0x40, 0x5C, 0xFF, 0xD0}},
        {0xC5EB2, {0xFF, 0x15, 0xBC, 0xE0, 0x60, 0x00}},
        {0xFCEDC, {0xFF, 0x15, 0xC8, 0xE2, 0x60, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rva);
        // The length comes from the expected bytes, so a case may be as long as it needs.
        const uint8_t* p = image->At(c.rva, static_cast<uint32_t>(c.bytes.size()));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes);
    }
}

TEST_F(ImageLayout, FixedCodeIsExecutableAndNotWritable) {
    // The DLL must change the protection itself, as in the real game.
    for (uint32_t rva : {0x7D0Fu, 0x6C470u, 0xB98C4u, 0xB9DF3u, 0x132583u, 0x20E258u}) {
        const Section* s = image->SectionAt(rva);
        ASSERT_NE(s, nullptr) << std::hex << rva;
        EXPECT_TRUE(s->flags & kExecute) << std::hex << rva;
        EXPECT_FALSE(s->flags & kWrite) << std::hex << rva;
    }
}

TEST_F(ImageLayout, LoaderPushesTheNameMloDll) {
    // push imm32 (the name's VA) just before the call through LoadLibraryW's slot
    const std::vector<uint32_t> calls = image->IndirectCallsThrough(0x20E0E8);
    ASSERT_EQ(calls.size(), 1u);
    // The push is one opcode byte and a 4-byte operand, so it starts 5 bytes before the call.
    const uint8_t* push = image->At(calls[0] - 5, 5);
    ASSERT_NE(push, nullptr);
    ASSERT_EQ(push[0], 0x68);
    // The operand is an absolute address, so the base is taken off to get an RVA. Seven UTF-16
    // characters and the terminator make 16 bytes.
    const uint8_t* name = image->At(Image::Get32(push + 1) - kImageBase, 16);
    ASSERT_NE(name, nullptr);
    const uint8_t expected[16] = {'m', 0, 'l', 0, 'o', 0, '.', 0, 'd', 0, 'l', 0, 'l', 0, 0, 0};
    EXPECT_EQ(std::memcmp(name, expected, 16), 0);
}

}  // namespace
