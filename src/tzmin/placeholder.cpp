// Placeholder until the support library lands; remove when real sources exist.
