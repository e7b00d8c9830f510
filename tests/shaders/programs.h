#pragma once
// The effect's two programs, built the way the plug-in builds them (its GL loader
// and BuildProgram). Kept apart from the files that call GL directly, whose GL
// header clashes with the plug-in's own GL declarations.

struct TestProgram
{
    unsigned name  = 0;   // GL program, 0 when building failed
    int arrayLocation = -1;  // location of B or U
};

TestProgram BuildBakeProgram();   // uniform B
TestProgram BuildPixelProgram();  // uniform U, samplers on units 0 and 1
