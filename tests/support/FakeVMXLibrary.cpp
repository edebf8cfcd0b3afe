// An empty stand-in for the OMT codec library.
