/* The build settings lrzsz's configure would find on Linux with glibc,
 * as far as its header and data decoding needs them (the oracle compiles
 * only src/zm.c, src/crctab.c and two functions of src/lrz.c). */
#define STDC_HEADERS 1
#define TIME_WITH_SYS_TIME 1
#define RETSIGTYPE void
#define HAVE_UNISTD_H 1
#define HAVE_FCNTL_H 1
#define HAVE_LIMITS_H 1
#define HAVE_TERMIOS_H 1
#define HAVE_SYS_IOCTL_H 1
#define HAVE_SYS_SELECT_H 1
#define HAVE_STRERROR 1
#define HAVE_STRCHR 1
#define HAVE_MEMCPY 1
#define HAVE_LOCALE_H 1
#define HAVE_SETLOCALE 1
#define NFGVMIN 1
