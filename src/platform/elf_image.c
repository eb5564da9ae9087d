#include "platform/elf_image.h"

#include <elf.h>
#include <stdio.h>
#include <string.h>

static int fail(char* why, size_t size, const char* text) {
    if (why && size) snprintf(why, size, "%s", text);
    return 0;
}

/* offset + length lies inside size, without overflow. */
static int inside(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

static int header(const unsigned char* data, size_t size, Elf64_Ehdr* eh) {
    if (size < sizeof *eh) return 0;
    memcpy(eh, data, sizeof *eh);
    return 1;
}

static int section(const unsigned char* data, const Elf64_Ehdr* eh, unsigned index, Elf64_Shdr* sh) {
    if (index >= eh->e_shnum) return 0;
    memcpy(sh, data + eh->e_shoff + (uint64_t)index * sizeof *sh, sizeof *sh);
    return 1;
}

int platform_elf_check(const unsigned char* data, size_t size, char* why, size_t why_size) {
    if (why && why_size) why[0] = '\0';
    Elf64_Ehdr eh;
    if (!header(data, size, &eh)) return fail(why, why_size, "is too short for an ELF object");
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return fail(why, why_size, "is not an ELF object");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_X86_64)
        return fail(why, why_size, "is not built for x86-64");
    if (eh.e_type != ET_DYN) return fail(why, why_size, "is not a shared object");
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf64_Phdr) ||
        !inside(eh.e_phoff, (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr), size))
        return fail(why, why_size, "is cut short: its program headers lie past the end of the file");
    int loads = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        memcpy(&ph, data + eh.e_phoff + (uint64_t)i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD) continue;
        ++loads;
        if (!inside(ph.p_offset, ph.p_filesz, size))
            return fail(why, why_size, "is cut short: a loaded segment lies past the end of the file");
        if (ph.p_filesz > ph.p_memsz) return fail(why, why_size, "has a segment larger in the file than in memory");
    }
    if (loads == 0) return fail(why, why_size, "has no loaded segment");
    if (eh.e_shnum != 0) {
        if (eh.e_shentsize != sizeof(Elf64_Shdr) || !inside(eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr), size))
            return fail(why, why_size, "is cut short: its section headers lie past the end of the file");
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh;
            section(data, &eh, i, &sh);
            if (sh.sh_type != SHT_NOBITS && !inside(sh.sh_offset, sh.sh_size, size))
                return fail(why, why_size, "is cut short: a section lies past the end of the file");
        }
    }
    return 1;
}

/* The file offset of a 4-byte value at virtual address addr. */
static int file_offset(const unsigned char* data, const Elf64_Ehdr* eh, uint64_t addr, uint64_t* offset) {
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        Elf64_Shdr sh;
        section(data, eh, i, &sh);
        if (sh.sh_type == SHT_NOBITS || !(sh.sh_flags & SHF_ALLOC)) continue;
        if (addr < sh.sh_addr || sh.sh_size < 4 || addr - sh.sh_addr > sh.sh_size - 4) continue;
        *offset = sh.sh_offset + (addr - sh.sh_addr);
        return 1;
    }
    return 0;
}

int platform_elf_read_u32(const unsigned char* data, size_t size, const char* name, uint32_t* value) {
    Elf64_Ehdr eh;
    if (!header(data, size, &eh) || eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        !inside(eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr), size))
        return 0;
    const size_t name_len = strlen(name);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr symtab, strtab;
        section(data, &eh, i, &symtab);
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) continue;
        if (!section(data, &eh, symtab.sh_link, &strtab) || strtab.sh_type != SHT_STRTAB) continue;
        if (!inside(symtab.sh_offset, symtab.sh_size, size) || !inside(strtab.sh_offset, strtab.sh_size, size)) continue;
        const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
        for (uint64_t s = 0; s < count; ++s) {
            Elf64_Sym sym;
            memcpy(&sym, data + symtab.sh_offset + s * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_size != 4 || ELF64_ST_TYPE(sym.st_info) != STT_OBJECT) continue;
            if (sym.st_name >= strtab.sh_size || strtab.sh_size - sym.st_name <= name_len) continue;
            const char* text = (const char*)data + strtab.sh_offset + sym.st_name;
            if (memcmp(text, name, name_len) != 0 || text[name_len] != '\0') continue;
            uint64_t offset = 0;
            if (!file_offset(data, &eh, sym.st_value, &offset) || !inside(offset, 4, size)) return 0;
            *value = (uint32_t)data[offset] | (uint32_t)data[offset + 1] << 8 | (uint32_t)data[offset + 2] << 16 |
                     (uint32_t)data[offset + 3] << 24;
            return 1;
        }
    }
    return 0;
}
