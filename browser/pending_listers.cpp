// Listers whose formats are not built yet. Each format removes its stub here and defines its
// lister in its own file. Every lister is built now.
