/* Loaded with LD_PRELOAD by the end-to-end test of closing during a hung
 * name lookup. A name ending in ".hang.test" does not resolve: the call
 * blocks, as getaddrinfo does while every name server stays silent, for
 * HANG_RESOLVER_SECONDS seconds (then fails as a resolver time-out does) or,
 * without that variable, for good. Every other name resolves as usual. Each
 * held lookup is announced on the error stream so the test knows one hangs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int held(const char* node) {
  static const char suffix[] = ".hang.test";
  const size_t n = strlen(node);
  const size_t k = sizeof suffix - 1;
  return n >= k && strcmp(node + n - k, suffix) == 0;
}

static void say(const char* a, const char* b) {
  /* One write, so lines of other threads cannot cut into it. */
  char line[512];
  size_t len = 0;
  for (const char* p = a; *p != '\0' && len < sizeof line - 2; ++p) line[len++] = *p;
  for (const char* p = b; *p != '\0' && len < sizeof line - 2; ++p) line[len++] = *p;
  line[len++] = '\n';
  (void)!write(2, line, len);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (node != NULL && held(node)) {
    say("hang-resolver: holding ", node);
    const char* limit = getenv("HANG_RESOLVER_SECONDS");
    if (limit == NULL) {
      for (;;) sleep(3600);
    }
    struct timespec wait = {atoi(limit), 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return EAI_AGAIN;
  }
  getaddrinfo_fn real = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  return real(node, service, hints, res);
}
