// Placeholder until the server sources land; remove when real sources exist.
