// A shared library without the server entry points, for kova-regsvr's failure path.
extern "C" int kovaTestNothingHere() {
    return 0;
}
