/* Reading a shared object's bytes before it is ever handed to the loader:
   the structure the loader maps (a cut file would fault inside it) and one
   exported 32-bit constant. Every offset is checked against the size given. */
#ifndef TOVA_PLATFORM_ELF_IMAGE_H
#define TOVA_PLATFORM_ELF_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when data is a whole x86-64 ELF shared object: header, program and
   section header tables inside the file, and every loaded segment's file
   bytes present. Otherwise 0, with why (when given) saying what is wrong. */
int platform_elf_check(const unsigned char* data, size_t size, char* why, size_t why_size);

/* The value of the exported symbol name as a 32-bit little-endian constant
   stored in the file; 1 found, 0 not (no such symbol, or it has no bytes in
   the file). data must have passed platform_elf_check. */
int platform_elf_read_u32(const unsigned char* data, size_t size, const char* name, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif
