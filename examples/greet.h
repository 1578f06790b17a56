/* greet.h: the greeting of the example program. */
#ifndef GREET_H
#define GREET_H

/* Declared here rather than taken from <stdio.h>: tolm looks for <...>
   headers only in the directories given with -I, and the system's own
   headers need more than it offers. */
int printf(const char *format, ...);

/* Included again by hello.c: the guard makes the second reading empty. */
#include "lib/square.h"

#define GREETING "Hello"
#define greet(who) printf("%s, %s!\n", GREETING, who)

#endif
