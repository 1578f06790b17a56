/* The argument of s00 is read again at each of the 1000 levels of recursion (see macro-recursion-error-trail.c); with twenty errors in it instead of two, the whole-trail reports come to about 316 MB from 307 bytes (35 s). */
#define s00(s)00(s)
s00("
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
#d
s