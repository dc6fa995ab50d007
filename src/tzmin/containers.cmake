# Sources of the containers (linked, locked and hash lists, bit array).
target_sources(tzmin PRIVATE
)
