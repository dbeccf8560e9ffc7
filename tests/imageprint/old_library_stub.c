/* An old image library from before the Print function. */
__attribute__((visibility("default"))) int PrintImage(const char* file) {
  (void)file;
  return 1;
}
