// SQLite adapter (placeholder).
