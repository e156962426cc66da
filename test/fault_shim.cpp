// Test-only wrappers for the library calls of the programs that can fail.
// The test build links the program's objects and this one with the
// linker's --wrap=NAME, so their calls of NAME arrive here as __wrap_NAME,
// and __real_NAME is the library's own.
//
// The environment says what to do:
//   KOVA_FAULT_CALL        the call to fail, such as "fgets_unlocked"
//   KOVA_FAULT_N           fail its Nth call (counting from 1)
//   KOVA_FAULT_PERSISTENT  when "1", also fail every call after the Nth
//   KOVA_FAULT_LOG         append a record of events to this file
//   KOVA_FAULT_REWRITE     on fseek, first replace the content of the file
//                          last opened with the content of this file
// The log has one line per event: "open PATH" (of a stream), "close" (of a
// stream), "seek", "rename" (once one has succeeded) and "fault CALL N".
//
// --wrap reroutes this file's own calls too, so it reaches the wrapped
// functions only through __real_NAME, and its own files, the log and the
// rewrite, through syscall(2): open, read, write and close are wrapped
// themselves, and a call of the shim's must neither be counted nor fail.
//
// Built with _FORTIFY_SOURCE, a call whose buffer size the compiler knows
// becomes a call of the checking variant (snprintf becomes __snprintf_chk),
// and without it the plain name is called. Both names of a call are
// wrapped and counted as the plain one, so a fault plan means the same
// under any flags, and a call that reaches neither is never counted.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// NOLINTBEGIN(bugprone-reserved-identifier): the linker fixes these names.
// A program that never calls one of them leaves its __real_NAME unresolved
// under some linkers; weak, it is then null, and its wrapper, which only
// such a call could reach, is never run.
extern "C" {
[[gnu::weak]] std::FILE *__real_fopen(const char *path, const char *mode);
[[gnu::weak]] int __real_fclose(std::FILE *fp);
[[gnu::weak]] char *__real_fgets_unlocked(char *s, int size, std::FILE *fp);
[[gnu::weak]] int __real_fseek(std::FILE *fp, long offset, int whence);
[[gnu::weak]] void *__real_calloc(std::size_t count, std::size_t size);
[[gnu::weak]] void *__real_malloc(std::size_t size);
[[gnu::weak]] void *__real_realloc(void *block, std::size_t size);
[[gnu::weak]] int __real_posix_memalign(void **block, std::size_t alignment,
                                        std::size_t size);
[[gnu::weak]] char *__real_getenv(const char *name);
[[gnu::weak]] void __real_perror(const char *s);
[[gnu::weak]] int __real_fflush(std::FILE *fp);
[[gnu::weak]] int __real_open(const char *path, int flags, ...);
[[gnu::weak]] int __real_close(int fd);
[[gnu::weak]] ssize_t __real_read(int fd, void *data, std::size_t size);
[[gnu::weak]] ssize_t __real_write(int fd, const void *data, std::size_t size);
[[gnu::weak]] int __real_fsync(int fd);
[[gnu::weak]] int __real_fchmod(int fd, mode_t mode);
[[gnu::weak]] int __real_fchown(int fd, uid_t owner, gid_t group);
[[gnu::weak]] int __real_fstat(int fd, struct stat *st);
[[gnu::weak]] int __real_flock(int fd, int operation);
[[gnu::weak]] off_t __real_lseek(int fd, off_t offset, int whence);
[[gnu::weak]] int __real_rename(const char *from, const char *to);
[[gnu::weak]] int __real_mkostemp(char *pattern, int flags);
[[gnu::weak]] int __real_memfd_create(const char *name, unsigned flags);
[[gnu::weak]] std::FILE *__real_fdopen(int fd, const char *mode);
[[gnu::weak]] std::FILE *__real_fmemopen(void *buffer, std::size_t size,
                                         const char *mode);
}
// The checking variants that take a va_list, which the wrappers of the
// variadic checking calls forward to. The names given here keep these
// declarations apart from those of a fortified <cstdio>.
int checked_vsnprintf(char *s, std::size_t size, int flag, std::size_t room,
                      const char *format,
                      va_list args) __asm__("__vsnprintf_chk");
int checked_vprintf(int flag, const char *format,
                    va_list args) __asm__("__vprintf_chk");
int checked_vfprintf(std::FILE *fp, int flag, const char *format,
                     va_list args) __asm__("__vfprintf_chk");
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct fault_plan {
  const char *call;  // null: fail nothing
  long n;
  bool persistent;
  const char *log;
  const char *rewrite;
};

bool planned;
fault_plan plan;
long calls;  // calls made so far of plan.call
char opened_path[8192];

// The shim reads its settings itself, so that it needs neither getenv nor
// strtol from a program that may call neither.
const char *setting(const char *name) {
  const std::size_t size = std::strlen(name);
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, size) == 0 && (*entry)[size] == '=') {
      return *entry + size + 1;
    }
  }
  return nullptr;
}

long count_of(const char *digits) {
  long n = 0;
  for (; *digits >= '0' && *digits <= '9' && n < LONG_MAX / 10; ++digits) {
    n = n * 10 + (*digits - '0');
  }
  return n;
}

const fault_plan &the_plan() {
  if (!planned) {
    planned = true;
    plan.call = setting("KOVA_FAULT_CALL");
    const char *n = setting("KOVA_FAULT_N");
    plan.n = n != nullptr ? count_of(n) : 0;
    const char *persistent = setting("KOVA_FAULT_PERSISTENT");
    plan.persistent =
        persistent != nullptr && std::strcmp(persistent, "1") == 0;
    plan.log = setting("KOVA_FAULT_LOG");
    plan.rewrite = setting("KOVA_FAULT_REWRITE");
  }
  return plan;
}

// The shim's own file calls, which bypass the wrapped ones.
int raw_open(const char *path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

ssize_t raw_read(int fd, char *data, std::size_t size) {
  return syscall(SYS_read, fd, data, size);
}

void raw_close(int fd) { (void)syscall(SYS_close, fd); }

void write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = syscall(SYS_write, fd, data, size);
    if (n <= 0) {
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Appends the words and a newline to the log as one record. The log is
// opened for each record: a descriptor kept open could take the number of a
// standard stream that the test closed.
void log_event(const char *first, const char *second = nullptr,
               long number = -1) {
  const char *path = the_plan().log;
  if (path == nullptr) {
    return;
  }
  char record[sizeof opened_path + 64];
  std::size_t size = 0;
  for (const char *word : {first, second}) {
    if (word == nullptr) {
      continue;
    }
    if (size > 0) {
      record[size++] = ' ';
    }
    // Room is kept for the number and the newline.
    for (const char *c = word; *c != '\0' && size < sizeof record - 32; ++c) {
      record[size++] = *c;
    }
  }
  if (number >= 0) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    record[size++] = ' ';
    while (count > 0) {
      record[size++] = digits[--count];
    }
  }
  record[size++] = '\n';
  const int fd =
      raw_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, record, size);
    raw_close(fd);
  }
}

// Counts a call of the named function and tells whether it is to fail.
bool fails(const char *call) {
  const fault_plan &p = the_plan();
  if (p.call == nullptr || std::strcmp(p.call, call) != 0) {
    return false;
  }
  ++calls;
  if (calls == p.n || (p.persistent && calls > p.n && p.n > 0)) {
    log_event("fault", call, calls);
    return true;
  }
  return false;
}

// Gives the file last opened the content of the rewrite file, in place, so
// that the open stream reads the new content after it is rewound.
void rewrite_opened_file() {
  const char *source = the_plan().rewrite;
  if (source == nullptr || opened_path[0] == '\0') {
    return;
  }
  const int in = raw_open(source, O_RDONLY | O_CLOEXEC);
  const int out = raw_open(opened_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (in >= 0 && out >= 0) {
    char chunk[65536];
    ssize_t n = 0;
    while ((n = raw_read(in, chunk, sizeof chunk)) > 0) {
      write_all(out, chunk, static_cast<std::size_t>(n));
    }
  }
  if (in >= 0) {
    raw_close(in);
  }
  if (out >= 0) {
    raw_close(out);
  }
}

using fgets_unlocked_chk_function = char *(char *, std::size_t, int,
                                           std::FILE *);

// The library's own __fgets_unlocked_chk. It is looked up at run time
// because lld, unlike GNU ld, leaves __real_NAME unresolved when no object
// of the link calls NAME, and the program's objects rarely call this one.
fgets_unlocked_chk_function *real_fgets_unlocked_chk() {
  static fgets_unlocked_chk_function *real = nullptr;
  if (real == nullptr) {
    real = reinterpret_cast<fgets_unlocked_chk_function *>(
        dlsym(RTLD_NEXT, "__fgets_unlocked_chk"));
    if (real == nullptr) {
      std::abort();
    }
  }
  return real;
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the linker fixes these names.
extern "C" {

std::FILE *__wrap_fopen(const char *path, const char *mode) {
  if (fails("fopen")) {
    errno = EACCES;
    return nullptr;
  }
  std::FILE *fp = __real_fopen(path, mode);
  if (fp != nullptr) {
    const std::size_t length =
        std::min(std::strlen(path), sizeof opened_path - 1);
    std::memcpy(opened_path, path, length);
    opened_path[length] = '\0';
    log_event("open", path);
  }
  return fp;
}

int __wrap_fclose(std::FILE *fp) {
  // A failed fclose has still released the stream.
  const int result = __real_fclose(fp);
  log_event("close");
  if (fails("fclose")) {
    errno = EIO;
    return EOF;
  }
  return result;
}

char *__wrap_fgets_unlocked(char *s, int size, std::FILE *fp) {
  if (fails("fgets_unlocked")) {
    errno = EIO;
    return nullptr;
  }
  return __real_fgets_unlocked(s, size, fp);
}

char *__wrap___fgets_unlocked_chk(char *s, std::size_t room, int size,
                                  std::FILE *fp) {
  if (fails("fgets_unlocked")) {
    errno = EIO;
    return nullptr;
  }
  return real_fgets_unlocked_chk()(s, room, size, fp);
}

int __wrap_fseek(std::FILE *fp, long offset, int whence) {
  log_event("seek");
  if (fails("fseek")) {
    errno = EIO;
    return -1;
  }
  rewrite_opened_file();
  return __real_fseek(fp, offset, whence);
}

void *__wrap_calloc(std::size_t count, std::size_t size) {
  if (fails("calloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}

void *__wrap_malloc(std::size_t size) {
  if (fails("malloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

void *__wrap_realloc(void *block, std::size_t size) {
  if (fails("realloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(block, size);
}

// Reports its failure in its result, not in errno, as it does itself.
int __wrap_posix_memalign(void **block, std::size_t alignment,
                          std::size_t size) {
  if (fails("posix_memalign")) {
    return ENOMEM;
  }
  return __real_posix_memalign(block, alignment, size);
}

char *__wrap_getenv(const char *name) {
  return fails("getenv") ? nullptr : __real_getenv(name);
}

int __wrap_snprintf(char *s, std::size_t size, const char *format, ...) {
  if (fails("snprintf")) {
    errno = EOVERFLOW;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vsnprintf(s, size, format, args);
  va_end(args);
  return result;
}

int __wrap___snprintf_chk(char *s, std::size_t size, int flag, std::size_t room,
                          const char *format, ...) {
  if (fails("snprintf")) {
    errno = EOVERFLOW;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vsnprintf(s, size, flag, room, format, args);
  va_end(args);
  return result;
}

void __wrap_perror(const char *s) {
  if (fails("perror")) {
    errno = EIO;
    return;
  }
  __real_perror(s);
}

int __wrap_printf(const char *format, ...) {
  if (fails("printf")) {
    errno = EIO;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vprintf(format, args);
  va_end(args);
  return result;
}

int __wrap___printf_chk(int flag, const char *format, ...) {
  if (fails("printf")) {
    errno = EIO;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vprintf(flag, format, args);
  va_end(args);
  return result;
}

int __wrap_fprintf(std::FILE *fp, const char *format, ...) {
  if (fails("fprintf")) {
    errno = EIO;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vfprintf(fp, format, args);
  va_end(args);
  return result;
}

int __wrap___fprintf_chk(std::FILE *fp, int flag, const char *format, ...) {
  if (fails("fprintf")) {
    errno = EIO;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vfprintf(fp, flag, format, args);
  va_end(args);
  return result;
}

int __wrap_fflush(std::FILE *fp) {
  if (fails("fflush")) {
    // What a failed write leaves: the buffered output is lost.
    __fpurge(fp);
    errno = ENOSPC;
    return EOF;
  }
  return __real_fflush(fp);
}

// The calls on descriptors, for the programs that change the table. Each
// fails as the system would on a full or failing disk, or at a limit.

int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (fails("open")) {
    errno = EACCES;
    return -1;
  }
  return __real_open(path, flags, mode);
}

int __wrap_close(int fd) {
  // A failed close has still released the descriptor.
  const int result = __real_close(fd);
  if (fails("close")) {
    errno = EIO;
    return -1;
  }
  return result;
}

ssize_t __wrap_read(int fd, void *data, std::size_t size) {
  if (fails("read")) {
    errno = EIO;
    return -1;
  }
  return __real_read(fd, data, size);
}

ssize_t __wrap_write(int fd, const void *data, std::size_t size) {
  if (fails("write")) {
    errno = ENOSPC;
    return -1;
  }
  return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
  if (fails("fsync")) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (fails("fchmod")) {
    errno = EPERM;
    return -1;
  }
  return __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (fails("fchown")) {
    errno = EPERM;
    return -1;
  }
  return __real_fchown(fd, owner, group);
}

int __wrap_fstat(int fd, struct stat *st) {
  if (fails("fstat")) {
    errno = EIO;
    return -1;
  }
  return __real_fstat(fd, st);
}

int __wrap_flock(int fd, int operation) {
  if (fails("flock")) {
    errno = ENOLCK;
    return -1;
  }
  return __real_flock(fd, operation);
}

off_t __wrap_lseek(int fd, off_t offset, int whence) {
  if (fails("lseek")) {
    errno = EIO;
    return -1;
  }
  return __real_lseek(fd, offset, whence);
}

int __wrap_rename(const char *from, const char *to) {
  if (fails("rename")) {
    errno = EIO;
    return -1;
  }
  const int result = __real_rename(from, to);
  if (result == 0) {
    log_event("rename");
  }
  return result;
}

int __wrap_mkostemp(char *pattern, int flags) {
  if (fails("mkostemp")) {
    errno = ENOSPC;
    return -1;
  }
  return __real_mkostemp(pattern, flags);
}

int __wrap_memfd_create(const char *name, unsigned flags) {
  if (fails("memfd_create")) {
    errno = EMFILE;
    return -1;
  }
  return __real_memfd_create(name, flags);
}

std::FILE *__wrap_fdopen(int fd, const char *mode) {
  if (fails("fdopen")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_fdopen(fd, mode);
}

std::FILE *__wrap_fmemopen(void *buffer, std::size_t size, const char *mode) {
  if (fails("fmemopen")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_fmemopen(buffer, size, mode);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
