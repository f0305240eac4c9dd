// The page's own start-up marks (performance.mark), read by the window test: this module is the first one
// the bundle evaluates, so its mark is the bundle's start.
performance.mark("zorvane:script");
