/* greet.h: the greeting of the example program. */
#ifndef GREET_H
#define GREET_H

/* Declared here rather than taken from <stdio.h>: tolm looks for <...>
   headers only in the directories given with -I. */
int printf(const char *format, ...);

#define GREETING "Hello"
#define greet(who) printf("%s, %s!\n", GREETING, who)

#endif
