// The main of a layer's link check: the program links the whole of one layer's library (every object
// in it, used or not) with nothing but the libraries that layer may stand on. A call into a layer
// above (the GUI from the engine, say) then fails the build.
int main()
{
    return 0;
}
