/* Left empty: the header under test is forced in ahead of it. */
