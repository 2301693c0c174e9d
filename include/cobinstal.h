/* Installation information kept in the registry: the installed versions of the product, their
   components, each component's installation directories and environment values. A handle in a
   block is a number that the library hands out, valid from its open until its close. Names and
   values are NUL-terminated text; a length written back counts no NUL. */
#ifndef COBINSTAL_H
#define COBINSTAL_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block of CBL_GET_INSTALL_DIR and CBL_GET_INSTALL_VER (native 4-byte numbers). Each size is
   the buffer's size in bytes on entry (0: only the length is asked for) and the text's length on
   return. */
typedef struct CblInstallBlock {
  uint32_t block_size;     /* must be 20 */
  uint32_t handle;         /* set by the open functions */
  uint32_t component_size; /* CBL_GET_INSTALL_DIR 2 and 3: the component name */
  uint32_t name_size;      /* value names, versions, component names */
  uint32_t value_size;     /* values, component versions */
} CblInstallBlock;
COBKRNM_ASSERT(sizeof(CblInstallBlock) == 20 && offsetof(CblInstallBlock, handle) == 4 &&
                   offsetof(CblInstallBlock, value_size) == 16,
               "install block");

/* The block of CBL_UPDATE_INSTALL_INFO. */
typedef struct CblInstallUpdateBlock {
  uint32_t block_size; /* must be 8 */
  uint32_t handle;
} CblInstallUpdateBlock;
COBKRNM_ASSERT(sizeof(CblInstallUpdateBlock) == 8, "install update block");

/* Reads installation values of the version in use: 0 a value of a component, 1 open a handle on
   a component's values, 2 and 3 the first and next component that has values, 4 close, 5 and 6
   the first and next value, 7 close the current values. Returns 0; 2 a buffer too small (the
   length needed stored); 3 a wrong block size; 4 key not found; 5 value cannot be read; 100 an
   invalid handle; 255 another failure or function; 500 no more entries. */
COBKRNM_API int CBL_GET_INSTALL_DIR(int32_t function, CblInstallBlock* block, char* component,
                                    char* name, char* value);
/* Reads the installed versions: 0 the version in use, 1 open a handle on a version, 2 and 3 the
   first and next version, 4 close, 5 and 6 the first and next (component, component version)
   pair, 7 reset the pairs. Results as CBL_GET_INSTALL_DIR. */
COBKRNM_API int CBL_GET_INSTALL_VER(int32_t function, CblInstallBlock* block, char* name,
                                    char* value);
/* Maintains the installation tree: 0 set the current version, 1 create and 2 open a version,
   3 delete one, 4 close, 5 set a component's current version, 6 create and 7 select a component
   version, 8 delete a component or component version, 9 and 10 set or delete a value of the
   selected component version's installation or environment values, 11 end the selection.
   Returns 0; 3 a wrong block size; 10 product or version missing; 11 version exists; 12 component
   or component version missing; 13 component version exists; 100 an invalid handle; 255 another
   failure or function. */
COBKRNM_API int CBL_UPDATE_INSTALL_INFO(int32_t function, CblInstallUpdateBlock* block,
                                        const char* first, const char* second);


/* Files of the installation, for the library's own modules and other C callers. */
typedef struct FsTextStream FsTextStream; /* an open text stream of the file-system switch */
/* "$COBDIR/name", or with expand the first listed COBDIR directory joined with name, in buffer
   (260 bytes; null: a buffer of the calling thread). Null when the result does not fit. */
COBKRNM_API char* rt_cobdir_get(const char* name, char* buffer, int expand);
/* Opens name below the first COBDIR directory that has it, as a text stream in mode; with
   path_out (260 bytes), the path that was opened. Null when no directory has it. */
COBKRNM_API FsTextStream* rt_cobdir_open(const char* name, char* path_out, const char* mode);
/* The first COBDIR path where name with suffix exists, or with all every such path joined by
   ";", in a block of the calling thread valid until its next call; null when none. */
COBKRNM_API char* rt_cobdir_find_file(const char* name, const char* suffix, int all);
/* The path of a support module in the library's directory when that file exists ("so" when the
   name has no extension), else name itself; valid until the next call. */
COBKRNM_API const char* ow_install_module_path(const char* name);

#ifdef __cplusplus
}
#endif

#endif
