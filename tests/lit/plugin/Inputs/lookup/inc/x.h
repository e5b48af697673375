/* Declares one uninitialized global, visible to the source from the point of inclusion on. */
float from_include_folder;
