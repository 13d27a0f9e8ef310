// Library-file checks on Windows: the file type, and the export directory of a
// PE image read with bounded reads, without loading it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/LibraryFile.h"

namespace Vornet {
namespace Core {
namespace {

// Far above what any real DLL exports.
constexpr std::uint32_t kMaxExportedNames = 1u << 20;

// A PE image read through a stream; every read is checked against the file.
class PeImage {
public:
    explicit PeImage(const std::filesystem::path& path) : stream(path, std::ios::binary) {}

    // Gives true only when all the bytes asked for arrived. A short read at the end of the file
    // sets eof and fail with a smaller gcount, and a file that never opened fails at once.
    bool Read(void* into, std::uint64_t bytes, std::uint64_t offset) {
        if (!stream) return false;
        stream.seekg(static_cast<std::streamoff>(offset));
        stream.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
        const bool ok = stream.good() || (stream.eof() && stream.gcount() == static_cast<std::streamsize>(bytes));
        // Drops the eof and fail bits so that one failed read does not make every later one fail;
        // gcount keeps its value across the clear.
        stream.clear();
        return ok && stream.gcount() == static_cast<std::streamsize>(bytes);
    }

    // Reads the headers; false when the file is not a PE image.
    bool ReadHeaders() {
        IMAGE_DOS_HEADER dos{};
        if (!Read(&dos, sizeof dos, 0) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
        DWORD signature = 0;
        IMAGE_FILE_HEADER header{};
        // The cast keeps a negative e_lfanew from being sign-extended: it becomes a large positive
        // offset, which Read rejects when it lies past the end of the file.
        const std::uint64_t at = static_cast<std::uint32_t>(dos.e_lfanew);
        if (!Read(&signature, sizeof signature, at) || signature != IMAGE_NT_SIGNATURE ||
            !Read(&header, sizeof header, at + sizeof signature)) {
            return false;
        }
        // The 32-bit and 64-bit optional headers differ in layout, so the magic at their start is
        // read first and decides which structure to read over the same bytes.
        const std::uint64_t optional = at + sizeof signature + sizeof header;
        WORD magic = 0;
        if (!Read(&magic, sizeof magic, optional)) return false;
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            IMAGE_OPTIONAL_HEADER32 body{};
            if (header.SizeOfOptionalHeader < sizeof body || !Read(&body, sizeof body, optional)) return false;
            exports = body.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            IMAGE_OPTIONAL_HEADER64 body{};
            if (header.SizeOfOptionalHeader < sizeof body || !Read(&body, sizeof body, optional)) return false;
            exports = body.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        } else {
            return false;
        }
        // The section table starts after the optional header's declared size, not after sizeof
        // body, as the header may be longer than the structure. The count is a 16-bit field, which
        // bounds the allocation.
        sections.resize(header.NumberOfSections);
        return sections.empty() || Read(sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER),
                                        optional + header.SizeOfOptionalHeader);
    }

    // The section that holds the relative virtual address `rva`, or null.
    const IMAGE_SECTION_HEADER* SectionOf(std::uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            const std::uint32_t size = section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
            // Subtracting before comparing avoids the overflow that VirtualAddress + size could
            // have. With a section at 0x2000 of size 0x500, 0x24FF gives 0x4FF and matches, while
            // 0x2500 gives 0x500 and does not.
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) return &section;
        }
        return nullptr;
    }

    // Reads bytes at a relative virtual address by turning it into a file offset: with
    // VirtualAddress 0x2000 and PointerToRawData 0x400, rva 0x2010 is read at 0x410. The range
    // must lie within the section's raw data, so a part that exists only in memory is refused. The
    // sum is 64-bit and cannot wrap.
    bool ReadAt(std::uint32_t rva, void* into, std::uint64_t bytes) {
        const IMAGE_SECTION_HEADER* section = SectionOf(rva);
        if (!section || rva - section->VirtualAddress + bytes > section->SizeOfRawData) return false;
        return Read(into, bytes, std::uint64_t{section->PointerToRawData} + (rva - section->VirtualAddress));
    }

    ExportedObject FindExport(const std::string& name, std::size_t minimumSize) {
        IMAGE_EXPORT_DIRECTORY directory{};
        // The limit on names is tested before the two vectors are sized from that count, so a
        // damaged header cannot demand a huge allocation.
        if (exports.VirtualAddress == 0 || !ReadAt(exports.VirtualAddress, &directory, sizeof directory) ||
            directory.NumberOfNames > kMaxExportedNames) {
            return ExportedObject::Absent;
        }
        std::vector<DWORD> names(directory.NumberOfNames);
        std::vector<WORD> ordinals(directory.NumberOfNames);
        if (!names.empty() &&
            (!ReadAt(directory.AddressOfNames, names.data(), names.size() * sizeof(DWORD)) ||
             !ReadAt(directory.AddressOfNameOrdinals, ordinals.data(), ordinals.size() * sizeof(WORD)))) {
            return ExportedObject::Absent;
        }
        // One byte more than the name, so that the terminating null is compared too: looking for
        // "Foo" reads four bytes and does not match "FooBar". A name too close to the end of its
        // raw data to be read at that length cannot match and is skipped.
        std::vector<char> text(name.size() + 1);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!ReadAt(names[i], text.data(), text.size()) ||
                std::memcmp(text.data(), name.c_str(), text.size()) != 0) {
                continue;
            }
            DWORD rva = 0;
            // names[i] and ordinals[i] belong together; the ordinal is a zero-based index into the
            // table of function addresses, whose entries are four bytes each.
            if (ordinals[i] >= directory.NumberOfFunctions ||
                !ReadAt(directory.AddressOfFunctions + ordinals[i] * sizeof(DWORD), &rva, sizeof rva)) {
                return ExportedObject::Absent;
            }
            const IMAGE_SECTION_HEADER* section = SectionOf(rva);
            // A forwarder points into the export directory; code lies in an executable section.
            const bool forwarder = rva >= exports.VirtualAddress && rva - exports.VirtualAddress < exports.Size;
            if (!section || forwarder || (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
                return ExportedObject::Unfit;
            }
            const std::uint32_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
            // The export table records no object size, so the room left in the section serves as
            // the upper bound. It counts the virtual size, which includes zero-filled data absent
            // from the file. With size 0x500 and offset 0x4F8, 8 bytes remain, so a minimum of 16
            // gives Unfit. SectionOf guarantees offset < size, so the subtraction cannot wrap.
            return size - (rva - section->VirtualAddress) >= minimumSize ? ExportedObject::Found
                                                                         : ExportedObject::Unfit;
        }
        return ExportedObject::Absent;
    }

private:
    std::ifstream stream;
    IMAGE_DATA_DIRECTORY exports{};
    std::vector<IMAGE_SECTION_HEADER> sections;
};

// Empty when `path` is a regular file or does not exist; otherwise what it is.
std::string KindOf(const std::filesystem::path& path) {
    std::error_code error;
    // status follows symbolic links, so a link is judged by its target. A failed query also gives
    // the empty result.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || status.type() == std::filesystem::file_type::regular) return {};
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (status.type() == std::filesystem::file_type::directory) return "a directory";
    return "another kind of file";
}

}  // namespace

// An empty result means no objection, which includes a path that does not exist; otherwise it is
// the message to report.
std::string CheckLibraryFile(const ioPath& path) {
    const std::string kind = KindOf(path.native());
    if (kind.empty()) return {};
    return path.string() + ": not a regular file but " + kind +
           "; a library must be a regular file or a symbolic link to one";
}

// Absent also covers a path that is not a regular file and a file whose headers cannot be read as
// a PE image.
ExportedObject ExportsDataObject(const ioPath& path, const std::string& name, std::size_t minimumSize) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path.native(), error)) return ExportedObject::Absent;
    PeImage image(path.native());
    if (!image.ReadHeaders()) return ExportedObject::Absent;
    return image.FindExport(name, minimumSize);
}

// Builds "volume:index:size:write time" in decimal, or an empty string when the file cannot be
// queried or is a directory. Hard links to one file give the same text; a change of size or write
// time gives another.
std::string FileIdentityOf(const ioPath& path) {
    HANDLE file =
        CreateFileW(path.native().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    // Joins two 32-bit halves; high 1 and low 5 give 4294967301. Widening before the shift keeps
    // the high half from being lost.
    const auto wide = [](DWORD high, DWORD low) { return std::to_string((std::uint64_t{high} << 32) | low); };
    return std::to_string(information.dwVolumeSerialNumber) + ":" +
           wide(information.nFileIndexHigh, information.nFileIndexLow) + ":" +
           wide(information.nFileSizeHigh, information.nFileSizeLow) + ":" +
           wide(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
}

}  // namespace Core
}  // namespace Vornet
