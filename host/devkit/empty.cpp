// The kit's libraries that the stand-in puts nothing in: a plug-in links
// them by name all the same.
