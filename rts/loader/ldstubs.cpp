// Services of modules not built yet, each with nothing to do. None remain at present; a module
// not built yet that others call gets its empty service here.
